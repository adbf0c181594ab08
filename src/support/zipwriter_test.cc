/*
 * Checks BuildZip's archives with two independent readers, libzip and the unzip program, so that
 * an error in the layout cannot be hidden by a matching error in a reader of our own. Each test
 * writes the archive into a scratch directory and reads it back from there. The unzip program has
 * to be installed for the first test to pass.
 */
#include "support/zipwriter.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "support/files.h"
#include "support/process.h"
#include "testutil.h"

namespace wendle {
namespace {

// Reads an archive back with libzip, checking its consistency.
std::vector<std::pair<std::string, std::string>> ReadBack(const std::string& path) {
  int err = 0;
  // ZIP_CHECKCONS makes opening fail when the local headers and the directory disagree, which
  // reading the entries alone might not show.
  zip_t* za = zip_open(path.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr) << err;
  std::vector<std::pair<std::string, std::string>> out;
  // EXPECT_NE does not stop the function, so without this return the calls below would get a null
  // archive.
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    auto idx = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_index(za, idx, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, idx, 0);
    EXPECT_EQ(zip_fread(f, data.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out.emplace_back(st.name, data);
  }
  zip_close(za);
  return out;
}

TEST(ZipWriter, ArchivesReadBackExactly) {
  testing::ScratchDir d;
  std::string binary;
  // Gives 200000 bytes that run through all values from 0 to 250, NUL included, and repeat every
  // 251 bytes, so the data is binary and also compresses. The largest product, about 1.58 billion,
  // still fits an int.
  for (int i = 0; i < 200000; ++i) binary += static_cast<char>((i * 7919) % 251);
  std::vector<ZipEntry> entries = {
      {"top/empty", "", 0, 0644},
      {"top/bin/app", binary, 1700000000, 0755},
      {"top/caf\xc3\xa9.txt", "text\n", 1700000000, 0600},
  };
  WriteBinary(WriteScope(d.path()), d / "a.zip", BuildZip(entries));
  auto back = ReadBack(d / "a.zip");
  // An ASSERT, because the loop below would index past the end of a shorter result.
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].first, entries[i].name);
    EXPECT_EQ(back[i].second, entries[i].data);
  }
  // The unzip program agrees about every checksum.
  ProcessSpec unzip;
  // The -t option tests the members without extracting them, and -qq silences all but problems.
  unzip.argv = {"unzip", "-tqq", d / "a.zip"};
  ProcessResult r = RunProcess(unzip);
  EXPECT_TRUE(r.ok()) << r.out << r.err;
}

TEST(ZipWriter, EmptyArchiveIsValid) {
  testing::ScratchDir d;
  WriteBinary(WriteScope(d.path()), d / "e.zip", BuildZip({}));
  // With no entries only the 22-byte end record is left: its signature, then 18 bytes of counts,
  // sizes, offset and comment length, all zero.
  EXPECT_EQ(d.Read("e.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_TRUE(ReadBack(d / "e.zip").empty());
}

}  // namespace
}  // namespace wendle
