/*
 * Exercises the zip reader on archives built in memory, whole or deliberately damaged. The bytes
 * come from three sources: the project's own writer, libzip, and a builder here that fills in
 * zip64 records by hand. Most tests patch single bytes at known offsets of the zip records, then
 * compare the exact failure text, an empty string standing for success. A parsed reader holds
 * views of the buffer it was given, so each test keeps that string alive for as long as it uses
 * the reader or its members.
 */
#include "archive/zip_reader.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "support/failure.h"
#include "archive/zip_writer.h"

namespace wendle {
namespace {

// Appends the low 16 bits of v, low byte first as zip records need; higher bits are dropped.
// 0x0102 becomes the bytes 02 01.
void Put16(std::string& o, unsigned v) {
  o += static_cast<char>(v & 0xff);
  o += static_cast<char>((v >> 8) & 0xff);
}
// The low half goes first, so that with Put16's byte order all four bytes come out little-endian.
void Put32(std::string& o, std::uint32_t v) {
  Put16(o, v & 0xffff);
  Put16(o, v >> 16);
}
void Put64(std::string& o, std::uint64_t v) {
  Put32(o, static_cast<std::uint32_t>(v));
  Put32(o, static_cast<std::uint32_t>(v >> 32));
}

// Reads back what Put64 writes: starting from the highest byte, each step shifts the earlier ones
// up. It checks no bounds, so at + 8 must not pass the end of s.
std::uint64_t Get64At(const std::string& s, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// A member for Zip64, whose data go into the archive as they are, without compression.
struct Stored {
  std::string name, data;
};

// A zip of stored members written with every zip64 field in use (sizes and
// offsets behind the all-ones markers), after `prefix`; `absolute` counts
// offsets from the start of the prefix, as `zip -A` leaves them.
std::string Zip64(const std::string& prefix, const std::vector<Stored>& members, bool absolute) {
  std::string out = prefix, central;
  // This is subtracted from every offset written below. After a 20-byte prefix the first member's
  // offset is 0 when relative and 20 when absolute.
  const std::uint64_t base = absolute ? 0 : prefix.size();
  for (const auto& m : members) {
    // Taken before the local header is appended, since the offset must point at the header's
    // signature.
    const std::uint64_t offset = out.size() - base;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
    // The zip64 extra field: ID 1, 24 bytes of content, then size, compressed size and local
    // header offset. That order is fixed by the format, and each value is present because its
    // 32-bit field in the central entry holds the all-ones marker. Both sizes are equal as the
    // member is stored.
    std::string extra;
    Put16(extra, 1);
    Put16(extra, 24);
    Put64(extra, m.data.size());
    Put64(extra, m.data.size());
    Put64(extra, offset);
    Put32(out, 0x04034b50);
    Put16(out, 45);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0);
    Put32(out, crc);
    // The local header has the markers but an extra length of 0, so the real sizes stand only in
    // the central entry.
    Put32(out, 0xffffffff);
    Put32(out, 0xffffffff);
    Put16(out, static_cast<unsigned>(m.name.size()));
    Put16(out, 0);
    out += m.name;
    out += m.data;
    Put32(central, 0x02014b50);
    // The high byte 3 says "made by Unix", which gives the upper half of the external attributes
    // its meaning as mode bits; 45 is format version 4.5, the one that brought zip64.
    Put16(central, (3 << 8) | 45);
    Put16(central, 45);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, crc);
    Put32(central, 0xffffffff);
    Put32(central, 0xffffffff);
    Put16(central, static_cast<unsigned>(m.name.size()));
    Put16(central, static_cast<unsigned>(extra.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    // Every member gets this regular-file mode, even one whose name ends in "/".
    Put32(central, 0100755u << 16);
    Put32(central, 0xffffffff);
    central += m.name;
    central += extra;
  }
  const std::uint64_t cd_offset = out.size() - base;
  out += central;
  const std::uint64_t end64 = out.size() - base;
  Put32(out, 0x06064b50);
  // The length of the rest of the record, not counting the signature and this field: 2 + 2 + 4 + 4
  // + 4 * 8 = 44.
  Put64(out, 44);
  Put16(out, 45);
  Put16(out, 45);
  Put32(out, 0);
  Put32(out, 0);
  Put64(out, members.size());
  Put64(out, members.size());
  Put64(out, central.size());
  Put64(out, cd_offset);
  // The locator, which has to come right before the classic end record; it gives the offset of the
  // zip64 end record and the number of disks, 1.
  Put32(out, 0x07064b50);
  Put32(out, 0);
  Put64(out, end64);
  Put32(out, 1);
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  // Counts, size and offset are all markers here, so the true values can be had only through the
  // locator.
  Put16(out, 0xffff);
  Put16(out, 0xffff);
  Put32(out, 0xffffffff);
  Put32(out, 0xffffffff);
  Put16(out, 0);
  return out;
}

// Returns the message of the failure that parsing or extracting raises, or "" when the whole
// archive reads well. An exception of another type is not caught and fails the calling test.
std::string Message(const std::string& data) {
  try {
    auto z = ZipReader::Parse(data);
    // Parse alone does not read the member data; extracting each one brings out faults in the
    // deflate stream or the CRC as well.
    for (const auto& m : z.Members()) z.Extract(m);
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "ZIP");
    return f.message();
  }
  return "";
}

TEST(ZipReader, ReadsDeflatedMembersAfterAPrefix) {
  const std::string big(100000, 'x');
  const std::string zip = BuildZip({{"main.tcl", "puts hi\n", 1700000000, 0644},
                                    {"lib/pkg/big.txt", big, 1700000000, 0755},
                                    {"empty", "", 1700000000, 0644}});
  // BuildZip counts offsets from its own first byte, so with a prefix in front they are relative
  // to the start of the zip proper.
  for (const std::string prefix : {"", "#!/bin/sh\nexec tclsh \"$0\"\n\x1a"}) {
    const std::string data = prefix + zip;
    auto z = ZipReader::Parse(data);
    EXPECT_EQ(z.ArchiveStart(), prefix.size());
    ASSERT_EQ(z.Members().size(), 3u);
    EXPECT_EQ(z.Members()[0].name, "main.tcl");
    EXPECT_EQ(z.Extract(z.Members()[0]), "puts hi\n");
    EXPECT_EQ(z.Members()[0].mtime, 1700000000);
    EXPECT_EQ(z.Members()[1].method, 8);
    // The writer adds the file type bits to the mode, hence the mask.
    EXPECT_EQ(z.Members()[1].mode & 0777, 0755u);
    EXPECT_LT(z.Members()[1].compressed_size, 1000u);
    EXPECT_EQ(z.Extract(z.Members()[1]), big);
    EXPECT_EQ(z.Extract(z.Members()[2]), "");
  }
}

TEST(ZipReader, ReadsZip64WithRelativeAndAbsoluteOffsets) {
  const std::vector<Stored> members = {{"a.txt", "alpha"}, {"dir/", ""}, {"dir/b.txt", "beta"}};
  for (bool absolute : {false, true}) {
    for (const std::string prefix : {"", "ELF-ish prefix bytes"}) {
      SCOPED_TRACE(std::to_string(absolute) + " " + prefix);
      const std::string data = Zip64(prefix, members, absolute);
      auto z = ZipReader::Parse(data);
      // The same start is expected for both kinds of offset, so the reader has to tell them apart
      // from the archive itself.
      EXPECT_EQ(z.ArchiveStart(), prefix.size());
      ASSERT_EQ(z.Members().size(), 3u);
      EXPECT_EQ(z.Members()[2].name, "dir/b.txt");
      EXPECT_EQ(z.Members()[2].size, 4u);
      EXPECT_EQ(z.Members()[2].mode, 0100755u);
      EXPECT_EQ(z.Extract(z.Members()[0]), "alpha");
      EXPECT_EQ(z.Extract(z.Members()[2]), "beta");
    }
  }
}

// An archive written by an independent writer, with its own choice of fields.
TEST(ZipReader, ReadsWhatLibzipWrites) {
  // An array rather than a pointer to a literal, because mkstemp writes the chosen name over the
  // X's.
  char path[] = "/tmp/zipreaderXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  int err = 0;
  // ZIP_TRUNCATE makes libzip start afresh over the empty file that mkstemp left.
  zip_t* za = zip_open(path, ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  const std::string text(5000, 'q');
  // The last argument, 0, leaves ownership of the buffer here. libzip reads it only when zip_close
  // writes the archive, so text must live until then.
  zip_source_t* src = zip_source_buffer(za, text.data(), text.size(), 0);
  ASSERT_GE(zip_file_add(za, "sub/q.txt", src, 0), 0);
  ASSERT_GE(zip_dir_add(za, "sub/empty", 0), 0);
  ASSERT_EQ(zip_close(za), 0);
  FILE* f = fopen(path, "rb");
  std::string data;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
  fclose(f);
  unlink(path);
  auto z = ZipReader::Parse(data);
  ASSERT_EQ(z.Members().size(), 2u);
  EXPECT_EQ(z.Extract(z.Members()[0]), text);
  // The directory was added without a slash; the entry's name ends in one.
  EXPECT_EQ(z.Members()[1].name, "sub/empty/");
}

TEST(ZipReader, RefusesUnsafeNames) {
  // The byte sequences are chosen for how they fail as UTF-8: \xe9 is a lead byte with nothing
  // after it, \xc0\xae an overlong form of ".", and \xed\xa0\x80 the surrogate U+D800. The name
  // with a NUL is given its length, as the literal alone would end at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../evil", "unsafe member name \"../evil\" in zip archive: it holds a \"..\" component"},
      {"lib/../../x", "unsafe member name \"lib/../../x\" in zip archive: it holds a \"..\" component"},
      {"a/..", "unsafe member name \"a/..\" in zip archive: it holds a \"..\" component"},
      {"/etc/passwd", "unsafe member name \"/etc/passwd\" in zip archive: it is absolute"},
      {"a\\b", "unsafe member name \"a\\b\" in zip archive: it holds a backslash"},
      {std::string("a\0b", 3), "unsafe member name \"a\\x00b\" in zip archive: it holds a NUL character"},
      {"caf\xe9", "unsafe member name \"caf\\xe9\" in zip archive: it is not UTF-8"},
      {"\xc0\xae/x", "unsafe member name \"\\xc0\\xae/x\" in zip archive: it is not UTF-8"},
      {"\xed\xa0\x80", "unsafe member name \"\\xed\\xa0\\x80\" in zip archive: it is not UTF-8"},
      {"a//b", "unsafe member name \"a//b\" in zip archive: it holds an empty or \".\" component"},
      {"./a", "unsafe member name \"./a\" in zip archive: it holds an empty or \".\" component"},
  };
  for (const auto& [name, message] : cases) {
    // A sound member comes first, so the message has to single out the second.
    EXPECT_EQ(Message(Zip64("", {{"ok", "1"}, {name, "x"}}, false)), message);
  }
  // A name that merely contains dots is fine, and so is one in UTF-8.
  EXPECT_EQ(Message(BuildZip({{"a/..b/c..", "x", 0, 0644}, {"caf\xc3\xa9/\xf0\x9f\x98\x80", "y", 0, 0644}})), "");
}

TEST(ZipReader, ReportsDamage) {
  const std::string zip = "PREFIX" + BuildZip({{"main.tcl", std::string(3000, 'm'), 0, 0644},
                                              {"lib/x.tcl", "package provide x 1\n", 0, 0644}});
  const std::size_t cd = zip.rfind("PK\x01\x02");  // second central entry
  std::string bad_crc = zip;
  // The CRC is 16 bytes into a central entry, and find stops at the first entry, main.tcl. Its
  // data still inflate, so only the final comparison fails.
  bad_crc[zip.find("PK\x01\x02") + 16] ^= 1;
  std::string bad_data = zip;
  bad_data[6 + 30 + 8 + 9 + 2] ^= 0x55;  // past the header, its name and the 9-byte timestamp field
  std::string big_size = zip;  // claims a size deflate could not reach
  // The uncompressed size starts at byte 24 of the entry. Setting its top byte turns 20 into
  // 0x7f000014, over 2 billion bytes.
  big_size[cd + 24 + 3] = 0x7f;
  // Cutting one byte leaves 21 of the end record's 22 bytes, so no record is recognised. Keeping
  // only the last 22 bytes leaves a good record that describes a directory no longer there.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not a zip archive: no end of central directory record"},
      {"just some text that is long enough to hold a record", "not a zip archive: no end of central directory record"},
      {zip.substr(0, zip.size() - 1), "not a zip archive: no end of central directory record"},
      {zip.substr(0, 6) + zip.substr(40), "truncated zip archive: the central directory lies outside the file"},
      {zip.substr(zip.size() - 22), "truncated zip archive: the central directory does not fit in the file"},
      {bad_crc, "corrupt zip archive: the CRC of \"main.tcl\" does not match"},
      {bad_data, "corrupt zip archive: the data of \"main.tcl\" does not inflate"},
      {big_size, "corrupt zip archive: the size of \"lib/x.tcl\" is impossible"},
  };
  for (const auto& [data, message] : cases) EXPECT_EQ(Message(data), message) << data.size();
  // Every truncation of the head of the archive ends in a clear failure, never a crash.
  for (std::size_t cut = 7; cut < zip.size(); cut += 7) EXPECT_NE(Message(zip.substr(cut)), "") << cut;
}

// A deflated member that records the CRC of its stored bytes is verified by
// that alone; reading it inflates and checks it all the same.  Where the
// record disagrees with the bytes, the member is inflated to find out, so
// that a damaged member is refused for what is wrong with it.
TEST(ZipReader, VerifiesByTheRecordedCrcAndChecksWhenRead) {
  const std::string zip = BuildZip({{"main.tcl", std::string(3000, 'm'), 0, 0644}});
  const std::size_t cd = zip.find("PK\x01\x02");
  // The recorded-CRC field's header ID and its length, 4, both little-endian. The search starts at
  // the central directory, and the explicit length keeps the NUL at the end of the pattern.
  const std::size_t field = zip.find(std::string("\x57\x4c\x04\x00", 4), cd);
  ASSERT_NE(field, std::string::npos);
  const std::size_t data = 30 + 8 + 9;  // past the local header, its name and the timestamp field
  // Returns a copy with the given bits of one byte flipped, so that the cases stay independent;
  // from lets a second change build on an earlier one.
  auto changed = [&](std::size_t at, char bits, std::string from = "") {
    std::string z = from.empty() ? zip : from;
    z[at] = static_cast<char>(z[at] ^ bits);
    return z;
  };
  // Turns the ID 0x4c57 into 0x5c57.
  const std::string no_record = changed(field + 1, 0x10);  // another header ID: an unknown field
  // verified is the message expected of Verify, read the one expected of both Check and Extract;
  // "" means that no failure is raised.
  struct Case {
    std::string what, zip, verified, read;
  };
  // The declared size 3000 is 0x0bb8; flipping 0x80 in its low byte gives 0x0b38, or 2872, so
  // inflating yields more than was declared. Verify passes that case and the wrong declared CRC
  // because the stored bytes still match their record.
  const std::vector<Case> cases = {
      {"sound", zip, "", ""},
      {"a declared CRC that the content does not have", changed(cd + 16, 1), "",
       "corrupt zip archive: the CRC of \"main.tcl\" does not match"},
      {"a declared size shorter than the content", changed(cd + 24, static_cast<char>(0x80)), "",
       "corrupt zip archive: the data of \"main.tcl\" is longer than its declared size"},
      {"damaged data", changed(data + 2, 0x55), "corrupt zip archive: the data of \"main.tcl\" does not inflate",
       "corrupt zip archive: the data of \"main.tcl\" does not inflate"},
      {"a wrong record over sound data", changed(field + 4, 1), "", ""},
      {"no record, a wrong declared CRC", changed(cd + 16, 1, no_record),
       "corrupt zip archive: the CRC of \"main.tcl\" does not match",
       "corrupt zip archive: the CRC of \"main.tcl\" does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipReader z = ZipReader::Parse(c.zip);
    const ZipMember& m = z.Members().at(0);
    // rfind with position 0 tests for a prefix: only the case whose label starts with "no record"
    // may lack the recorded CRC, so the labels matter here.
    EXPECT_EQ(m.stored_crc32.has_value(), c.what.rfind("no record", 0) != 0);
    auto message = [&](const std::function<void()>& f) {
      try {
        f();
      } catch (const Failure& e) {
        return e.message();
      }
      return std::string();
    };
    EXPECT_EQ(message([&] { z.Verify(m); }), c.verified);
    EXPECT_EQ(message([&] { z.Check(m); }), c.read);
    EXPECT_EQ(message([&] { z.Extract(m); }), c.read);
    // Read with its members, as a mount reads it, the verdict is the same.
    ZipReader read = ZipReader::Parse(c.zip, true);
    EXPECT_EQ(message([&] { read.Verify(read.Members().at(0)); }), c.verified);
    // This reader keeps the CRCs it took while parsing by member, and m is not an element of its
    // Members(). The verdict must not depend on that.
    EXPECT_EQ(message([&] { read.Verify(m); }), c.verified);  // a member of another reader
  }
  // A stored member, by the CRC of its bytes, either way.
  const std::string stored = Zip64("", {{"a.txt", "stored bytes"}}, true);
  std::string damaged = stored;
  // The first match is the member's data, as only the header and the name come before it. One
  // flipped bit makes the "s" an "r"; with nothing to inflate, the CRC alone can show it.
  damaged[damaged.find("stored bytes")] ^= 1;
  for (const bool read_members : {false, true}) {
    const ZipReader sound = ZipReader::Parse(stored, read_members);
    EXPECT_NO_THROW(sound.Verify(sound.Members()[0]));
    const ZipReader z = ZipReader::Parse(damaged, read_members);
    try {
      z.Verify(z.Members()[0]);
      ADD_FAILURE() << "a damaged stored member passed, read_members " << read_members;
    } catch (const Failure& f) {
      EXPECT_EQ(f.message(), "corrupt zip archive: the CRC of \"a.txt\" does not match");
    }
  }
}

// 65,535 entries is the first count that the end record cannot hold: the
// writer gives it the zip64 records, which every reader follows.  A count
// that wrapped at 16 bits, with no zip64 record, is refused.
TEST(ZipReader, EntryCountsAtTheZip64Boundary) {
  // Makes n empty members with distinct names, since a repeated name would be refused.
  auto entries = [](std::size_t n) {
    std::vector<ZipEntry> e;
    for (std::size_t i = 0; i < n; ++i) e.push_back({"f" + std::to_string(i), "", 0, 0644});
    return e;
  };
  for (std::size_t n : {65534u, 65535u}) {
    SCOPED_TRACE(n);
    const std::string zip = BuildZip(entries(n));
    const bool zip64 = zip.find("PK\x06\x06") != std::string::npos;
    EXPECT_EQ(zip64, n == 65535);
    const std::size_t end = zip.rfind("PK\x05\x06");
    // Byte 10 of the end record holds the total entry count. 65,535 is itself 0xffff, so the field
    // looks the same as a count and as a marker; the zip64 record found above is what tells them
    // apart.
    EXPECT_EQ(static_cast<unsigned char>(zip[end + 10]) | (static_cast<unsigned char>(zip[end + 11]) << 8),
              n == 65535 ? 0xffff : static_cast<int>(n));
    EXPECT_EQ(ZipReader::Parse(zip).Members().size(), n);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
    // ZIP_CHECKCONS asks libzip for its stricter consistency checks. On success the archive takes
    // over src, and closing it releases both; zip must stay alive until then.
    zip_t* za = zip_open_from_source(src, ZIP_CHECKCONS | ZIP_RDONLY, &error);
    ASSERT_NE(za, nullptr) << zip_error_strerror(&error);
    EXPECT_EQ(zip_get_num_entries(za, 0), static_cast<zip_int64_t>(n));
    zip_close(za);
  }
  // 70,000 entries behind a classic end record alone, whose count wrapped.
  std::string zip = BuildZip(entries(70000));
  const std::size_t rec = zip.rfind("PK\x06\x06");
  ASSERT_NE(rec, std::string::npos);
  // In the zip64 end record the directory's size is at byte 40 and its offset at byte 48. They are
  // read before the resize below cuts the record off.
  const std::uint64_t cd_size = Get64At(zip, rec + 40), cd_offset = Get64At(zip, rec + 48);
  zip.resize(rec);
  Put32(zip, 0x06054b50);
  // Four zero bytes fill both 16-bit disk numbers.
  Put32(zip, 0);
  // 70000 - 65536 = 4464, the count that the expected message names, while the directory still
  // holds all 70,000 entries.
  Put16(zip, 70000 & 0xffff);
  Put16(zip, 70000 & 0xffff);
  Put32(zip, static_cast<std::uint32_t>(cd_size));
  Put32(zip, static_cast<std::uint32_t>(cd_offset));
  Put16(zip, 0);
  EXPECT_EQ(Message(zip), "corrupt zip archive: the central directory does not hold the 4464 entries that its end record counts");
}

// Members whose bytes are shared or that disagree with their names are
// refused before anything is read.
TEST(ZipReader, RefusesArchivesThatGiveBytesOrNamesTwice) {
  const std::string one = BuildZip({{"a.txt", "alpha", 0, 0644}});
  // Two central entries naming the one local header.
  std::string shared = one;
  const std::size_t cd = shared.find("PK\x01\x02");
  const std::size_t end = shared.rfind("PK\x05\x06");
  // With one member and no zip64 records, the bytes between the two signatures are exactly one
  // central entry.
  std::string entry = shared.substr(cd, end - cd);
  // The name follows the entry's 46 fixed bytes. The local header offset is left alone, so both
  // entries claim the same data.
  entry[46] = 'b';  // the second one is called b.txt
  shared.insert(end, entry);
  // The insertion moved the end record, so end no longer points at it and it is searched for
  // again. Bytes 8 and 10 are the two entry counts, byte 12 the low byte of the directory's size.
  // An entry here takes 46 + 5 + 9 + 8 = 68 bytes, and twice that, 136, still fits in one byte; a
  // much longer name would need the next byte set too.
  shared[shared.rfind("PK\x05\x06") + 8] = 2;
  shared[shared.rfind("PK\x05\x06") + 10] = 2;
  shared[shared.rfind("PK\x05\x06") + 12] = static_cast<char>(2 * entry.size());
  // The clash of file and directory is tried in both orders, as the directory may be implied
  // before or after the file is met. A directory listed after a member below it is no clash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {shared, "corrupt zip archive: the data of \"a.txt\" and \"b.txt\" overlap"},
      {BuildZip({{"a", "1", 0, 0644}, {"a", "2", 0, 0644}}), "corrupt zip archive: \"a\" is in it twice"},
      {BuildZip({{"a", "1", 0, 0644}, {"a/b", "2", 0, 0644}}), "corrupt zip archive: \"a\" is both a file and a directory"},
      {BuildZip({{"a/b", "1", 0, 0644}, {"a", "2", 0, 0644}}), "corrupt zip archive: \"a\" is both a file and a directory"},
      {BuildZip({{"d/x", "1", 0, 0644}, {"d/", "", 0, 0755}}), ""},
  };
  for (const auto& [data, message] : cases) EXPECT_EQ(Message(data), message);
}

}  // namespace
}  // namespace wendle
