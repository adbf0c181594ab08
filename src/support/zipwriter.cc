/*
 * Builds a whole zip archive in memory. For each entry BuildZip compresses the data, appends a
 * local header, name and packed bytes to one string, and appends the matching directory record to
 * a second string. The directory goes behind the last entry, followed by the end record that says
 * where it starts. Sizes are checked before they are narrowed to the 16- and 32-bit fields, and a
 * failed check raises a ZIP failure instead of returning a partial archive.
 */
#include "support/zipwriter.h"

#include <zlib.h>

#include <limits>

#include "support/failure.h"

namespace wendle {

namespace {

// Zip fields are little-endian; writing byte by byte gives the same result on any host. Bits above
// the low 16 are dropped, so callers check ranges first.
void Put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// MS-DOS date and time fields in local time; dates before 1980 become 1980.
void DosTime(std::time_t t, unsigned& time, unsigned& date) {
  std::tm tm {};
  localtime_r(&t, &tm);
  // tm_year counts from 1900, so 80 is 1980, the earliest year the format can hold. The fallback
  // date is 1 January, with month and day both 1 because zero is not a valid value for either.
  if (tm.tm_year < 80) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  // Seconds are stored in steps of two, so an odd second is rounded down: 13:45:31 becomes 13<<11
  // | 45<<5 | 15 = 28079.
  time = static_cast<unsigned>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  // tm_mon starts at 0 but the field starts at 1. 14 November 2023 gives 43<<9 | 11<<5 | 14 =
  // 22382.
  date = static_cast<unsigned>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Raw deflate (no zlib header), as the zip format stores it.
std::string Deflate(const std::string& data) {
  z_stream zs {};
  // The negative window size is what selects raw output; with 15 zlib would add its own header and
  // checksum, which zip readers do not expect.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    Raise("ZIP", "cannot initialise the compressor");
  // deflateBound is the worst case for compressing in one call, so a single deflate with Z_FINISH
  // can complete; the resize below cuts the buffer to the bytes really written.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  // Comes before the result check so that the compressor's memory is released on the failing path
  // too.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) Raise("ZIP", "compression failed");
  return out;
}

// Compared with a strict "<" because a 32-bit field filled with ones tells readers to look for a
// zip64 value instead.
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::string BuildZip(const std::vector<ZipEntry>& entries) {
  // 65534 entries is the most accepted: 0xffff in the count field is likewise the zip64 marker.
  Require(entries.size() < 0xffff, "too many files for a zip archive", "ZIP");
  std::string out, central;
  for (const auto& e : entries) {
    Require(e.data.size() < kMax32 && e.name.size() < 0xffff, "file too large for a zip archive: " + e.name, "ZIP");
    // The checksum covers the original bytes, not the packed ones, since readers verify it after
    // inflating.
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    std::string packed = Deflate(e.data);
    const unsigned method = 8;  // deflate, for every entry
    unsigned time = 0, date = 0;
    DosTime(e.mtime, time, date);
    // One byte of 0x80 or more in the name sets flag bit 11, which declares it UTF-8; plain ASCII
    // names leave the flag clear.
    bool utf8 = false;
    for (unsigned char c : e.name) utf8 |= c >= 0x80;
    unsigned flags = utf8 ? 0x0800 : 0;
    Require(out.size() < kMax32, "zip archive too large", "ZIP");
    // Taken before the header is appended, since the directory must point at the header's first
    // byte.
    auto offset = static_cast<std::uint32_t>(out.size());

    // The checksum and both sizes are already known here, so they go straight into the header and
    // no data descriptor has to follow the packed bytes.
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, flags);
    Put16(out, method);
    Put16(out, time);
    Put16(out, date);
    Put32(out, crc);
    Put32(out, static_cast<std::uint32_t>(packed.size()));
    Put32(out, static_cast<std::uint32_t>(e.data.size()));
    Put16(out, static_cast<unsigned>(e.name.size()));
    Put16(out, 0);
    out += e.name;
    out += packed;

    // The directory record repeats the local header's flags, method, time, checksum and sizes; the
    // two must agree, or consistency checks reject the archive.
    Put32(central, 0x02014b50);
    Put16(central, (3 << 8) | 20);  // made by Unix, format 2.0
    Put16(central, 20);
    Put16(central, flags);
    Put16(central, method);
    Put16(central, time);
    Put16(central, date);
    Put32(central, crc);
    Put32(central, static_cast<std::uint32_t>(packed.size()));
    Put32(central, static_cast<std::uint32_t>(e.data.size()));
    Put16(central, static_cast<unsigned>(e.name.size()));
    Put16(central, 0);  // extra
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    // The upper 16 bits hold the Unix st_mode: 0644 becomes 0100644, or 0x81a4, and is stored as
    // 0x81a40000. The mask keeps file-type bits in e.mode from mixing with the regular-file type.
    Put32(central, (0100000u | (e.mode & 07777)) << 16);  // regular file and its mode
    Put32(central, offset);
    central += e.name;
  }
  Require(out.size() + central.size() < kMax32, "zip archive too large", "ZIP");
  // Must be read before the directory is appended, while the size of out is still where the
  // directory will start.
  auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  // The count is written twice, once for this disk and once for the whole archive; with a single
  // disk they are equal.
  Put16(out, static_cast<unsigned>(entries.size()));
  Put16(out, static_cast<unsigned>(entries.size()));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  Put32(out, cd_offset);
  Put16(out, 0);
  return out;
}

}  // namespace wendle
