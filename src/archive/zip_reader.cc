#include "archive/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "archive/crc32.h"
#include "archive/name_table.h"
#include "support/failure.h"

namespace wendle {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kLocator64Size = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// Deflate cannot expand data by more than about 1032:1; a larger claim is corrupt
// and would only make us allocate what the data cannot fill.  With every
// member's bytes its own, this bounds what a whole archive can claim to
// about 1100 times its size.
constexpr std::uint64_t kMaxRatio = 1100;

[[noreturn]] void Corrupt(const std::string& what) { Raise("ZIP", "corrupt zip archive: " + what); }

std::uint16_t Get16(std::string_view d, std::uint64_t at) {
  auto p = reinterpret_cast<const unsigned char*>(d.data()) + at;
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Get32(std::string_view d, std::uint64_t at) {
  return static_cast<std::uint32_t>(Get16(d, at)) | (static_cast<std::uint32_t>(Get16(d, at + 2)) << 16);
}

std::uint64_t Get64(std::string_view d, std::uint64_t at) {
  return static_cast<std::uint64_t>(Get32(d, at)) | (static_cast<std::uint64_t>(Get32(d, at + 4)) << 32);
}

// True when [at, at+len) lies inside [0, limit), without overflow.
bool Inside(std::uint64_t at, std::uint64_t len, std::uint64_t limit) {
  return at <= limit && len <= limit - at;
}

// The end-of-central-directory record: the last signature whose comment
// reaches no further than the end of the data.
std::uint64_t FindEnd(std::string_view d) {
  if (d.size() < kEndSize) Raise("ZIP", "not a zip archive: no end of central directory record");
  std::uint64_t lowest = d.size() > kEndSize + 0xffff ? d.size() - kEndSize - 0xffff : 0;
  for (std::uint64_t at = d.size() - kEndSize + 1; at-- > lowest;) {
    if (Get32(d, at) != kEndSig) continue;
    if (at + kEndSize + Get16(d, at + 20) <= d.size()) return at;
  }
  Raise("ZIP", "not a zip archive: no end of central directory record");
}

// Seconds since the epoch of an MS-DOS date and time, which zip records in local time.
// Members written in one run share their times, and mktime is slow: the last
// conversion is remembered.
std::int64_t DosToUnix(std::uint16_t time, std::uint16_t date) {
  thread_local std::uint32_t last_key = 0;
  thread_local std::int64_t last_value = 0;
  const std::uint32_t key = (static_cast<std::uint32_t>(date) << 16) | time;
  if (key == last_key && key != 0) return last_value;
  std::tm tm {};
  tm.tm_year = ((date >> 9) & 0x7f) + 80;
  tm.tm_mon = std::max(((date >> 5) & 0xf) - 1, 0);
  tm.tm_mday = std::max(date & 0x1f, 1);
  tm.tm_hour = (time >> 11) & 0x1f;
  tm.tm_min = (time >> 5) & 0x3f;
  tm.tm_sec = (time & 0x1f) * 2;
  tm.tm_isdst = -1;
  last_key = key;
  last_value = static_cast<std::int64_t>(std::mktime(&tm));
  return last_value;
}

// True for UTF-8 in its shortest form, without surrogates: one name, one
// path, on every platform and in Tcl.
bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : c & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t >> 6) != 2) return false;
      cp = (cp << 6) | (t & 0x3f);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

// A name between double quotes as a message shows it: on one line, and
// bytes that are not UTF-8 as \xHH, as the kit header shows them.
std::string Quote(std::string_view name) {
  const bool utf8 = ValidUtf8(name);
  std::string out = "\"";
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && !utf8)) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// True for a name that CheckName takes, from what Prefixes found in its
// key (the name without a directory's "/"): nearly every name, checked
// without the steps of the full check.
bool PlainName(std::string_view key, const std::vector<NamePrefix>& parents, bool plain_bytes) {
  if (!plain_bytes) return false;
  // Every step: not empty, not "." and not "..".
  std::size_t start = 0;
  for (std::size_t k = 0; k <= parents.size(); ++k) {
    const std::size_t end = k < parents.size() ? parents[k].end : key.size();
    const std::size_t len = end - start;
    if (len == 0 || (len <= 2 && key[start] == '.' && (len == 1 || key[start + 1] == '.'))) return false;
    start = end + 1;
  }
  return true;
}

// Refuses a member name that could reach outside the directory it is unpacked or mounted at.
void CheckName(std::string_view name) {
  auto bad = [&](const char* why) { Raise("ZIP", "unsafe member name " + Quote(name) + " in zip archive: " + why); };
  if (name.empty()) Corrupt("a member has an empty name");
  if (!ValidUtf8(name)) bad("it is not UTF-8");
  if (name.find('\0') != std::string_view::npos) bad("it holds a NUL character");
  if (name.find('\\') != std::string_view::npos) bad("it holds a backslash");
  if (name[0] == '/') bad("it is absolute");
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    // A directory's name ends in its one "/"; any other empty component, or
    // a ".", would give a second name to the same file.
    if (end == name.size() && start == end && start > 0) break;
    if (name.compare(start, end - start, "..") == 0) bad("it holds a \"..\" component");
    if (start == end || name.compare(start, end - start, ".") == 0) bad("it holds an empty or \".\" component");
    start = end + 1;
  }
}

// Applies the zip64 extended information field, where present, to the
// fields whose classic value is the all-ones marker, and the others that we
// read.  True when an extended timestamp gave the modification time.
bool ApplyExtra(std::string_view extra, ZipMember& m, bool size64, bool csize64, bool offset64) {
  bool timed = false;
  std::uint64_t at = 0;
  while (at + 4 <= extra.size()) {
    std::uint16_t id = Get16(extra, at);
    std::uint16_t len = Get16(extra, at + 2);
    at += 4;
    if (!Inside(at, len, extra.size())) Corrupt("an extra field of " + Quote(m.name) + " is truncated");
    std::string_view body = extra.substr(at, len);
    if (id == 0x0001) {
      std::uint64_t p = 0;
      auto next = [&](std::uint64_t& field) {
        if (p + 8 > body.size()) Corrupt("the zip64 field of " + Quote(m.name) + " is too short");
        field = Get64(body, p);
        p += 8;
      };
      if (size64) next(m.size);
      if (csize64) next(m.compressed_size);
      if (offset64) next(m.local_offset);
      size64 = csize64 = offset64 = false;
    } else if (id == kStoredCrcField && len == 4) {
      m.stored_crc32 = Get32(body, 0);
    } else if (id == 0x5455 && len >= 5 && (body[0] & 1)) {
      // Extended timestamp: the modification time in UTC.
      m.mtime = static_cast<std::int32_t>(Get32(body, 1));
      timed = true;
    }
    at += len;
  }
  if (size64 || csize64 || offset64) Corrupt("the zip64 field of " + Quote(m.name) + " is missing");
  return timed;
}

// Records a member's name, refusing one given twice, and one that names a
// file where another member needs a directory, or the other way round.
// `key` is the name without a directory's "/", with its hash and parents
// from Prefixes.
void Claim(NameTable<ZipName>& names, std::string_view name, std::string_view key, std::size_t hash,
           const std::vector<NamePrefix>& parents, std::uint32_t index) {
  const bool is_dir = key.size() != name.size();
  // The parents, from the nearest: one seen before had its own seen then.
  for (auto p = parents.rbegin(); p != parents.rend(); ++p) {
    auto [slot, fresh] = names.Emplace(key.substr(0, p->end), p->hash, {ZipName::kImpliedDir, index});
    if (slot->value.kind == ZipName::kFile) Corrupt(Quote(slot->key()) + " is both a file and a directory");
    if (!fresh || p->end == 0) break;
  }
  auto [slot, fresh] = names.Emplace(key, hash, {is_dir ? ZipName::kDir : ZipName::kFile, index});
  if (fresh) return;
  if ((slot->value.kind == ZipName::kFile) != !is_dir) Corrupt(Quote(key) + " is both a file and a directory");
  if (slot->value.kind == ZipName::kImpliedDir) {
    slot->value = {ZipName::kDir, index};
    return;
  }
  Corrupt(Quote(name) + " is in it twice");
}

}  // namespace

ZipReader ZipReader::Parse(std::string_view data, bool read_members) {
  ZipReader z;
  z.data_ = data;
  const std::uint64_t end = FindEnd(data);
  if (Get16(data, end + 4) != 0 || Get16(data, end + 6) != 0)
    Raise("ZIP", "zip archives that span several disks are not supported");
  std::uint64_t count = Get16(data, end + 10);
  std::uint64_t cd_size = Get32(data, end + 12);
  std::uint64_t cd_offset = Get32(data, end + 16);
  // Where the central directory ends: at the zip64 record when there is one.
  std::uint64_t cd_end = end;

  if (end >= kLocator64Size && Get32(data, end - kLocator64Size) == kLocator64Sig) {
    const std::uint64_t loc = end - kLocator64Size;
    if (Get32(data, loc + 4) != 0 || Get32(data, loc + 16) > 1)
      Raise("ZIP", "zip archives that span several disks are not supported");
    const std::uint64_t stored = Get64(data, loc + 8);
    // The record lies where the locator says, or just before the locator
    // when the offsets are relative to a zip that follows a prefix.
    std::uint64_t rec = stored;
    if (!Inside(rec, kEnd64Size, loc) || Get32(data, rec) != kEnd64Sig) {
      if (loc < kEnd64Size) Corrupt("the zip64 end of central directory record is missing");
      rec = loc - kEnd64Size;
      if (Get32(data, rec) != kEnd64Sig) Corrupt("the zip64 end of central directory record is missing");
    }
    if (Get32(data, rec + 16) != 0 || Get32(data, rec + 20) != 0)
      Raise("ZIP", "zip archives that span several disks are not supported");
    count = Get64(data, rec + 32);
    cd_size = Get64(data, rec + 40);
    cd_offset = Get64(data, rec + 48);
    cd_end = rec;
  } else if (count == 0xffff || cd_size == 0xffffffff || cd_offset == 0xffffffff) {
    Corrupt("the zip64 end of central directory locator is missing");
  }

  if (cd_size > cd_end) Raise("ZIP", "truncated zip archive: the central directory does not fit in the file");
  const std::uint64_t cd_start = cd_end - cd_size;
  // The directory lies just before its end record; the difference from its
  // recorded offset is the length of a prefix that the offsets do not count
  // (zero where the offsets are absolute, as `zip -A` leaves them).
  if (cd_offset > cd_start) Raise("ZIP", "truncated zip archive: the central directory lies outside the file");
  const std::uint64_t delta = cd_start - cd_offset;
  if (count > cd_size / kCentralSize) Corrupt("the central directory is too small for its entries");
  if (count > 0xffffffff) Raise("ZIP", "zip archives of more than 4294967295 members are not supported");
  z.cd_start_ = cd_start;
  z.start_ = cd_start;

  z.members_.reserve(count);
  if (read_members) z.stored_crcs_.reserve(count);
  z.names_ = NameTable<ZipName>(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 20)));
  std::vector<NamePrefix> parents;
  std::uint64_t at = cd_start;
  // Each entry sends us to its local header, a cache miss away in an
  // archive of thousands: the headers of the entries a few ahead are
  // fetched while this one is checked.
  constexpr int kAhead = 4;
  std::uint64_t ahead = cd_start;
  auto fetch = [&] {
    if (!Inside(ahead, kCentralSize, cd_end)) return;
    const std::uint64_t local = Get32(data, ahead + 42) + delta;
    if (local < data.size()) __builtin_prefetch(data.data() + local);
    ahead += kCentralSize + Get16(data, ahead + 28) + Get16(data, ahead + 30) + Get16(data, ahead + 32);
  };
  for (int k = 0; k < kAhead; ++k) fetch();
  for (std::uint64_t i = 0; i < count; ++i) {
    fetch();
    if (!Inside(at, kCentralSize, cd_end) || Get32(data, at) != kCentralSig)
      Corrupt("central directory entry " + std::to_string(i + 1) + " is damaged");
    const std::uint16_t made_by = Get16(data, at + 4);
    const std::uint16_t flags = Get16(data, at + 8);
    const std::uint16_t name_len = Get16(data, at + 28);
    const std::uint16_t extra_len = Get16(data, at + 30);
    const std::uint16_t comment_len = Get16(data, at + 32);
    const std::uint64_t total = kCentralSize + name_len + extra_len + comment_len;
    if (!Inside(at, total, cd_end)) Corrupt("central directory entry " + std::to_string(i + 1) + " is truncated");

    ZipMember m;
    m.name = data.substr(at + kCentralSize, name_len);
    const std::string_view key = !m.name.empty() && m.name.back() == '/' ? m.name.substr(0, name_len - 1) : m.name;
    const NameScan scan = Prefixes(key, parents);
    if (m.name.empty() || !PlainName(key, parents, scan.plain)) CheckName(m.name);
    m.method = Get16(data, at + 10);
    m.crc32 = Get32(data, at + 16);
    m.compressed_size = Get32(data, at + 20);
    m.size = Get32(data, at + 24);
    m.local_offset = Get32(data, at + 42);
    if ((made_by >> 8) == 3) m.mode = Get32(data, at + 38) >> 16;
    if (!ApplyExtra(data.substr(at + kCentralSize + name_len, extra_len), m, m.size == 0xffffffff,
                    m.compressed_size == 0xffffffff, m.local_offset == 0xffffffff))
      m.mtime = DosToUnix(Get16(data, at + 12), Get16(data, at + 14));
    if (flags & 1) Raise("ZIP", "encrypted zip members are not supported: " + Quote(m.name));
    if (m.local_offset > std::numeric_limits<std::uint64_t>::max() - delta ||
        !Inside(m.local_offset + delta, kLocalSize, cd_start))
      Corrupt("the data of " + Quote(m.name) + " lies outside the archive");
    m.local_offset += delta;
    if (Get32(data, m.local_offset) != kLocalSig) Corrupt("the local header of " + Quote(m.name) + " is damaged");
    m.data_offset = m.local_offset + kLocalSize + Get16(data, m.local_offset + 26) + Get16(data, m.local_offset + 28);
    if (!Inside(m.data_offset, m.compressed_size, cd_start)) Corrupt("the data of " + Quote(m.name) + " is truncated");
    if (m.method != 0 && m.method != 8)
      Raise("ZIP", "unsupported compression method " + std::to_string(m.method) + " for " + Quote(m.name));
    if (m.method == 0 && m.size != m.compressed_size) Corrupt("the stored member " + Quote(m.name) + " has two sizes");
    if (m.method == 8 && m.size / kMaxRatio > m.compressed_size + 1)
      Corrupt("the size of " + Quote(m.name) + " is impossible");
    Claim(z.names_, m.name, key, scan.hash, parents, static_cast<std::uint32_t>(z.members_.size()));
    z.start_ = std::min(z.start_, m.local_offset);
    // Here, where its local header has just been read, the bytes after it
    // are on their way too.
    if (read_members) z.stored_crcs_.push_back(Crc32(0, data.data() + m.data_offset, m.compressed_size));
    z.members_.push_back(std::move(m));
    at += total;
  }
  if (at != cd_end) Corrupt("the central directory does not hold the " + std::to_string(count) + " entries that its end record counts");

  // Each member's header and data have bytes of their own: members that
  // share them would make a small archive unpack into any size.
  std::vector<const ZipMember*> by_place;
  by_place.reserve(z.members_.size());
  for (const ZipMember& m : z.members_) by_place.push_back(&m);
  std::stable_sort(by_place.begin(), by_place.end(),
                   [](const ZipMember* a, const ZipMember* b) { return a->local_offset < b->local_offset; });
  for (std::size_t i = 1; i < by_place.size(); ++i) {
    const ZipMember& a = *by_place[i - 1];
    const ZipMember& b = *by_place[i];
    if (a.data_offset + a.compressed_size > b.local_offset)
      Corrupt("the data of " + Quote(a.name) + " and " + Quote(b.name) + " overlap");
  }
  return z;
}

std::string_view ZipReader::Raw(const ZipMember& m) const {
  if (!Inside(m.data_offset, m.compressed_size, cd_start_)) Corrupt("the data of " + Quote(m.name) + " is truncated");
  return data_.substr(m.data_offset, m.compressed_size);
}

// The member's bytes go to `sink` in pieces of at most kPiece, and never
// more than one byte past its declared size.  The kit header's unpacker
// reads members the same way, with the same messages, and with zlib too:
// a faster decoder takes streams that zlib refuses.
void ZipReader::Inflate(const ZipMember& m, const std::function<void(std::string_view)>& sink) const {
  constexpr std::uint64_t kPiece = 1u << 16;
  const std::string_view raw = Raw(m);
  std::uint32_t crc = 0;
  auto add = [&](std::string_view piece) {
    crc = Crc32(crc, piece.data(), piece.size());
    sink(piece);
  };
  if (m.method == 0) {
    if (m.size != raw.size()) Corrupt("the stored member " + Quote(m.name) + " has two sizes");
    for (std::uint64_t at = 0; at < raw.size(); at += kPiece) add(raw.substr(at, kPiece));
  } else if (m.method == 8) {
    z_stream zs {};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) Raise("ZIP", "cannot initialise the decompressor");
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&zs, inflateEnd);
    std::uint64_t fed = 0;
    std::uint64_t total = 0;
    std::string piece(kPiece, '\0');
    int rc = Z_OK;
    // inflate refuses a null pointer even where there is nothing to read.
    unsigned char none = 0;
    zs.next_in = &none;
    for (;;) {
      const std::uint64_t want = std::min<std::uint64_t>(kPiece, m.size - total + 1);
      zs.next_out = reinterpret_cast<Bytef*>(piece.data());
      zs.avail_out = static_cast<uInt>(want);
      while (zs.avail_out > 0) {
        if (zs.avail_in == 0 && fed < raw.size()) {
          zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data() + fed));
          zs.avail_in = static_cast<uInt>(std::min<std::uint64_t>(1u << 30, raw.size() - fed));
          fed += zs.avail_in;
        }
        const uInt before_in = zs.avail_in, before_out = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK) break;
        if (zs.avail_in == before_in && zs.avail_out == before_out) break;  // the data ran out
      }
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) Corrupt("the data of " + Quote(m.name) + " does not inflate");
      const std::uint64_t got = want - zs.avail_out;
      total += got;
      if (total > m.size) Corrupt("the data of " + Quote(m.name) + " is longer than its declared size");
      if (got) add(std::string_view(piece.data(), got));
      if (rc == Z_STREAM_END) break;
      if (got < want) Corrupt("the data of " + Quote(m.name) + " does not inflate");
    }
    if (total < m.size) Corrupt("the data of " + Quote(m.name) + " is shorter than its declared size");
  } else {
    Raise("ZIP", "unsupported compression method " + std::to_string(m.method) + " for " + Quote(m.name));
  }
  if (crc != m.crc32) Corrupt("the CRC of " + Quote(m.name) + " does not match");
}

void ZipReader::Verify(const ZipMember& m) const {
  // The CRC of its stored bytes, where Parse took it.
  const std::less<const ZipMember*> before;
  const bool ours = !stored_crcs_.empty() && !before(&m, members_.data()) && before(&m, members_.data() + members_.size());
  const auto stored_crc = [&] {
    if (ours) return stored_crcs_[static_cast<std::size_t>(&m - members_.data())];
    const std::string_view raw = Raw(m);
    return Crc32(0, raw.data(), raw.size());
  };
  if (m.method == 8 && m.stored_crc32) {
    if (stored_crc() == *m.stored_crc32) return;
  } else if (m.method == 0 && ours && stored_crc() == m.crc32) {
    return;  // as Check finds it: its one size was checked by Parse
  }
  Check(m);
}

void ZipReader::Check(const ZipMember& m) const {
  Inflate(m, [](std::string_view) {});
}

std::string ZipReader::Extract(const ZipMember& m) const {
  // What a member claims is reserved only up to a point: a claim that its
  // data do not bear out ends the inflating early.
  constexpr std::uint64_t kReserve = 16u << 20;
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min(m.size, kReserve)));
  Inflate(m, [&](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace wendle
