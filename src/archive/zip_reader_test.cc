#include "archive/zip_reader.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/failure.h"
#include "archive/zip_writer.h"

namespace wendle {
namespace {

void Put16(std::string& o, unsigned v) {
  o += static_cast<char>(v & 0xff);
  o += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& o, std::uint32_t v) {
  Put16(o, v & 0xffff);
  Put16(o, v >> 16);
}
void Put64(std::string& o, std::uint64_t v) {
  Put32(o, static_cast<std::uint32_t>(v));
  Put32(o, static_cast<std::uint32_t>(v >> 32));
}

struct Stored {
  std::string name, data;
};

// A zip of stored members written with every zip64 field in use (sizes and
// offsets behind the all-ones markers), after `prefix`; `absolute` counts
// offsets from the start of the prefix, as `zip -A` leaves them.
std::string Zip64(const std::string& prefix, const std::vector<Stored>& members, bool absolute) {
  std::string out = prefix, central;
  const std::uint64_t base = absolute ? 0 : prefix.size();
  for (const auto& m : members) {
    const std::uint64_t offset = out.size() - base;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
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
    Put32(out, 0xffffffff);
    Put32(out, 0xffffffff);
    Put16(out, static_cast<unsigned>(m.name.size()));
    Put16(out, 0);
    out += m.name;
    out += m.data;
    Put32(central, 0x02014b50);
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
    Put32(central, 0100755u << 16);
    Put32(central, 0xffffffff);
    central += m.name;
    central += extra;
  }
  const std::uint64_t cd_offset = out.size() - base;
  out += central;
  const std::uint64_t end64 = out.size() - base;
  Put32(out, 0x06064b50);
  Put64(out, 44);
  Put16(out, 45);
  Put16(out, 45);
  Put32(out, 0);
  Put32(out, 0);
  Put64(out, members.size());
  Put64(out, members.size());
  Put64(out, central.size());
  Put64(out, cd_offset);
  Put32(out, 0x07064b50);
  Put32(out, 0);
  Put64(out, end64);
  Put32(out, 1);
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 0xffff);
  Put16(out, 0xffff);
  Put32(out, 0xffffffff);
  Put32(out, 0xffffffff);
  Put16(out, 0);
  return out;
}

std::string Message(const std::string& data) {
  try {
    auto z = ZipReader::Parse(data);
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
  for (const std::string prefix : {"", "#!/bin/sh\nexec tclsh \"$0\"\n\x1a"}) {
    const std::string data = prefix + zip;
    auto z = ZipReader::Parse(data);
    EXPECT_EQ(z.ArchiveStart(), prefix.size());
    ASSERT_EQ(z.Members().size(), 3u);
    EXPECT_EQ(z.Members()[0].name, "main.tcl");
    EXPECT_EQ(z.Extract(z.Members()[0]), "puts hi\n");
    EXPECT_EQ(z.Members()[0].mtime, 1700000000);
    EXPECT_EQ(z.Members()[1].method, 8);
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
  char path[] = "/tmp/zipreaderXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  int err = 0;
  zip_t* za = zip_open(path, ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  const std::string text(5000, 'q');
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
  EXPECT_EQ(z.Members()[1].name, "sub/empty/");
}

TEST(ZipReader, RefusesUnsafeNames) {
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
  bad_crc[zip.find("PK\x01\x02") + 16] ^= 1;
  std::string bad_data = zip;
  bad_data[6 + 30 + 8 + 9 + 2] ^= 0x55;  // past the header, its name and the 9-byte timestamp field
  std::string big_size = zip;  // claims a size deflate could not reach
  big_size[cd + 24 + 3] = 0x7f;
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

}  // namespace
}  // namespace wendle
