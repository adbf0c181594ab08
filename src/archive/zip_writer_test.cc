#include "archive/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>

#include "support/failure.h"
#include "support/files.h"
#include "support/process.h"
#include "memory_disk.h"
#include "testutil.h"

namespace wendle {
namespace {

struct Back {
  std::string name, data;
  std::time_t mtime;
};

// Reads an archive back with libzip, checking its consistency.
std::vector<Back> ReadBack(const std::string& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr) << err;
  std::vector<Back> out;
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    auto idx = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_index(za, idx, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, idx, 0);
    EXPECT_EQ(zip_fread(f, data.data(), st.size), static_cast<zip_int64_t>(st.size)) << st.name;
    zip_fclose(f);
    out.push_back({st.name, data, st.mtime});
  }
  zip_close(za);
  return out;
}

// unzip tests every CRC; it says "warning" about offsets that do not fit.
void UnzipAccepts(const std::string& path) {
  ProcessSpec unzip;
  unzip.argv = {"unzip", "-t", path};
  unzip.streams = Streams::kMerged;
  ProcessResult r = RunProcess(unzip);
  EXPECT_TRUE(r.ok()) << r.out;
  EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
}

// Writes an archive with the function given into path, after an optional prefix.
void Write(const std::string& path, const std::function<void(ZipWriter&)>& add, ZipWriterOptions options = {},
           const std::string& prefix = "") {
  WriteScope anywhere("/");
  OutputFile out(anywhere, path);
  ASSERT_EQ(::write(out.fd(), prefix.data(), prefix.size()), static_cast<ssize_t>(prefix.size()));
  ZipWriter zip(out.fd(), options);
  add(zip);
  zip.Finish();
  out.Commit();
}

// Every deflated member records the CRC-32 of its stored bytes, and no
// other member records one.
void StoredCrcsRecorded(const ZipReader& z) {
  for (const ZipMember& m : z.Members()) {
    SCOPED_TRACE(m.name);
    if (m.method != 8) {
      EXPECT_FALSE(m.stored_crc32.has_value());
      continue;
    }
    const std::string_view raw = z.Raw(m);
    ASSERT_TRUE(m.stored_crc32.has_value());
    EXPECT_EQ(*m.stored_crc32, libdeflate_crc32(0, raw.data(), raw.size()));
  }
}

std::string Mixed(size_t n, unsigned seed) {
  std::string s;
  s.reserve(n);
  unsigned x = seed;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    // Runs of text with some noise, so that both matches and literals occur.
    if ((x >> 16) % 4 == 0) s += static_cast<char>(x >> 24);
    else s += "the quick brown fox " + std::to_string((x >> 8) % 1000);
  }
  s.resize(n);
  return s;
}

TEST(ZipWriter, EveryKindOfEntryReadsBackAfterAPrefix) {
  testing::ScratchDir d;
  // Small, empty and large files (the large one goes in pieces), data in memory, a directory.
  std::string large = Mixed(5'300'000, 7), small = Mixed(70'000, 3);
  WriteBinary(WriteScope(d.path()), d / "large.bin", large);
  WriteBinary(WriteScope(d.path()), d / "small.txt", small);
  WriteBinary(WriteScope(d.path()), d / "empty", "");
  const std::string prefix = "#!/bin/sh\nexec something\n\x1a";
  Write(d / "a.zip", [&](ZipWriter& z) {
    z.AddDirectory("top/", 1700000000);
    z.AddFile("top/large.bin", d / "large.bin", large.size(), 1700000000, 0755);
    z.AddFile("top/small.txt", d / "small.txt", small.size(), 1700000100, 0600);
    z.AddFile("top/empty", d / "empty", 0, 1700000000, 0644);
    z.AddData("top/caf\xc3\xa9.txt", "text\n", 1700000000, 0644);
  }, {}, prefix);
  UnzipAccepts(d / "a.zip");
  auto back = ReadBack(d / "a.zip");
  ASSERT_EQ(back.size(), 5u);
  std::vector<std::pair<std::string, std::string>> want = {
      {"top/", ""}, {"top/large.bin", large}, {"top/small.txt", small}, {"top/empty", ""}, {"top/caf\xc3\xa9.txt", "text\n"}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(back[i].name, want[i].first);
    EXPECT_TRUE(back[i].data == want[i].second) << back[i].name;
  }
  // Our reader agrees, with modes and the extended timestamp.
  std::string bytes = ReadBinary(d / "a.zip");
  ZipReader reader = ZipReader::Parse(bytes);
  EXPECT_EQ(reader.ArchiveStart(), prefix.size());
  ASSERT_EQ(reader.Members().size(), 5u);
  EXPECT_EQ(reader.Members()[0].mode, 040755u);
  EXPECT_EQ(reader.Members()[1].mode, 0100755u);
  EXPECT_EQ(reader.Members()[2].mode, 0100600u);
  EXPECT_EQ(reader.Members()[2].mtime, 1700000100);
  EXPECT_EQ(reader.Extract(reader.Members()[1]), large);
  StoredCrcsRecorded(reader);
  // Large data is deflated well, not merely stored.
  EXPECT_LT(reader.Members()[1].compressed_size, large.size() / 2);
}

std::string Deflate(const std::string& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// Every entry is exactly what libdeflate makes of it at the level, whatever
// the number of threads, so the bytes of an archive depend only on its input.
TEST(ZipWriter, EntriesDoNotDependOnTheNumberOfThreads) {
  testing::ScratchDir d;
  // A file first, then data in memory.
  std::vector<std::string> contents;
  for (int i = 0; i < 7; ++i) contents.push_back(Mixed(20'000 + 1000 * i, i));
  WriteBinary(WriteScope(d.path()), d / "first.txt", contents[0]);
  auto build = [&](const std::string& name, unsigned threads) {
    ZipWriterOptions options;
    options.threads = threads;
    Write(d / name, [&](ZipWriter& z) {
      z.AddFile("first.txt", d / "first.txt", contents[0].size(), 1700000000, 0644);
      for (size_t i = 1; i < contents.size(); ++i) z.AddData("t" + std::to_string(i), contents[i], 1700000000, 0644);
    }, options);
    return ReadBinary(d / name);
  };
  std::string three = build("three.zip", 3);
  EXPECT_TRUE(three == build("one.zip", 1));
  UnzipAccepts(d / "three.zip");
  auto back = ReadBack(d / "three.zip");
  ASSERT_EQ(back.size(), contents.size());
  ZipReader z = ZipReader::Parse(three);
  for (size_t i = 0; i < contents.size(); ++i) {
    EXPECT_TRUE(z.Raw(z.Members()[i]) == Deflate(contents[i], 6)) << i;
    EXPECT_TRUE(back[i].data == contents[i]) << i;
  }
}

// A file goes in as it is when read, whatever size it had when listed; one
// worker reads them all into the buffer it keeps, so each file must leave no
// trace in the next.
TEST(ZipWriter, FilesGoInAsTheyAreWhenRead) {
  testing::ScratchDir d;
  struct Case {
    const char* name;
    std::string content;
    std::uint64_t listed;
  };
  const std::vector<Case> cases = {
      {"big", Mixed(200'000, 1), 200'000},
      {"shrunk", "short", 100'000},
      {"grew", Mixed(300'000, 2), 1000},
      {"grew-from-nothing", Mixed(5000, 3), 0},
      {"same", Mixed(4000, 4), 4000},
  };
  for (const Case& c : cases) WriteBinary(WriteScope(d.path()), d / c.name, c.content);
  ZipWriterOptions options;
  options.threads = 1;
  Write(d / "a.zip", [&](ZipWriter& z) {
    for (const Case& c : cases) z.AddFile(c.name, d / c.name, c.listed, 1700000000, 0644);
  }, options);
  UnzipAccepts(d / "a.zip");
  auto back = ReadBack(d / "a.zip");
  ASSERT_EQ(back.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(back[i].data == cases[i].content) << cases[i].name;
}

TEST(ZipWriter, EmptyArchiveIsValid) {
  testing::ScratchDir d;
  Write(d / "e.zip", [](ZipWriter&) {});
  EXPECT_EQ(d.Read("e.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_TRUE(ReadBack(d / "e.zip").empty());
}

// The language flag (general purpose bit 11) says a name is UTF-8: it is set
// for names outside ASCII that are UTF-8, and only for them, since readers
// that trust it (Python's zipfile) refuse a whole archive whose flagged name
// does not decode.
TEST(ZipWriter, Utf8FlagOnlyForUtf8Names) {
  struct Case {
    std::string name;
    bool utf8;
  } cases[] = {
      {"plain.txt", false},
      {"\xC3\xBC.txt", true},             // u with diaeresis
      {"\xF0\x9F\x98\x80.txt", true},     // a four-byte character
      {"caf\xE9.txt", false},              // Latin-1
      {"\xC3.txt", false},                 // a sequence cut short
      {"\xC0\xAF.txt", false},             // an overlong "/"
      {"\xED\xA0\x80.txt", false},         // a surrogate
      {"\xF4\x90\x80\x80.txt", false},     // above U+10FFFF
  };
  testing::ScratchDir d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string zip = d / "n.zip";
    Write(zip, [&](ZipWriter& w) { w.AddData(c.name, "x", 0, 0644); });
    std::string bytes = d.Read("n.zip");
    // The flag word follows the signature and the two version words of the
    // central directory header.
    size_t cd = bytes.find("PK\x01\x02");
    ASSERT_NE(cd, std::string::npos);
    unsigned flags = static_cast<unsigned char>(bytes[cd + 8]) | static_cast<unsigned char>(bytes[cd + 9]) << 8;
    unsigned local = static_cast<unsigned char>(bytes[6]) | static_cast<unsigned char>(bytes[7]) << 8;
    EXPECT_EQ((flags & 0x0800) != 0, c.utf8);
    EXPECT_EQ(local, flags);
    ProcessSpec py;
    py.argv = {"python3", "-c", "import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))", zip};
    py.streams = Streams::kMerged;
    ProcessResult r = RunProcess(py);
    EXPECT_EQ(r.out, "1\n");
  }
}

TEST(ZipWriter, RawMembersAreCopiedAsStored) {
  testing::ScratchDir d;
  std::string text = Mixed(300'000, 11);
  Write(d / "src.zip", [&](ZipWriter& z) {
    z.AddData("lib/a.tcl", text, 1600000000, 0644);
    z.AddDirectory("lib/", 1600000000);
  }, {}, "PREFIX");
  std::string src = ReadBinary(d / "src.zip");
  ZipReader in = ZipReader::Parse(src);
  Write(d / "copy.zip", [&](ZipWriter& z) {
    for (const auto& m : in.Members()) z.AddRaw(m, in.Raw(m));
    z.AddData("main.tcl", "puts hi\n", 1600000000, 0644);
  });
  UnzipAccepts(d / "copy.zip");
  std::string copy = ReadBinary(d / "copy.zip");
  ZipReader out = ZipReader::Parse(copy);
  ASSERT_EQ(out.Members().size(), 3u);
  EXPECT_EQ(out.Raw(out.Members()[0]), in.Raw(in.Members()[0]));
  EXPECT_EQ(out.Extract(out.Members()[0]), text);
  EXPECT_EQ(out.Members()[1].name, "lib/");
  EXPECT_EQ(out.Members()[1].mode, 040755u);
  StoredCrcsRecorded(out);
  // A copy records the CRC of its stored bytes whether or not its source did.
  ZipMember unrecorded = in.Members()[0];
  unrecorded.stored_crc32.reset();
  Write(d / "copy2.zip", [&](ZipWriter& z) { z.AddRaw(unrecorded, in.Raw(in.Members()[0])); });
  std::string copy2 = ReadBinary(d / "copy2.zip");
  StoredCrcsRecorded(ZipReader::Parse(copy2));
  // The stored size must be the member's.
  ZipMember bad = in.Members()[0];
  bad.compressed_size += 1;
  EXPECT_THROW(Write(d / "bad.zip", [&](ZipWriter& z) { z.AddRaw(bad, in.Raw(in.Members()[0])); }), Failure);
}

TEST(ZipWriter, SameBytesWhateverTheThreadsClockAndZone) {
  testing::ScratchDir d;
  std::string large = Mixed(3'500'000, 5);
  WriteBinary(WriteScope(d.path()), d / "large.bin", large);
  auto build = [&](const std::string& name, unsigned threads, const char* tz, std::optional<std::int64_t> clamp) {
    ::setenv("TZ", tz, 1);
    ::tzset();
    ZipWriterOptions options;
    options.threads = threads;
    options.clamp = clamp;
    Write(d / name, [&](ZipWriter& z) {
      for (int i = 0; i < 50; ++i) z.AddData("f" + std::to_string(i), Mixed(1000 * i, i), 1700000000 + i, 0644);
      z.AddFile("large.bin", d / "large.bin", large.size(), 1700000000, 0644);
    }, options);
    return ReadBinary(d / name);
  };
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  std::string one = build("1.zip", 1, "UTC", 1650000000);
  std::string many = build("2.zip", 8, "Asia/Kolkata", 1650000000);
  std::string unclamped = build("3.zip", 8, "Asia/Kolkata", std::nullopt);
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  EXPECT_TRUE(one == many);
  EXPECT_FALSE(one == unclamped);
  ZipReader z = ZipReader::Parse(one);
  for (const auto& m : z.Members()) EXPECT_EQ(m.mtime, 1650000000) << m.name;
  // Times before the clamp are kept.
  std::string early = build("4.zip", 4, "UTC", 1700000010);
  ZipReader e = ZipReader::Parse(early);
  EXPECT_EQ(e.Members()[5].mtime, 1700000005);
  EXPECT_EQ(e.Members()[20].mtime, 1700000010);
}

TEST(ZipWriter, Zip64ForManyEntries) {
  testing::ScratchDir d;
  Write(d / "many.zip", [](ZipWriter& z) {
    for (int i = 0; i < 65'600; ++i) z.AddData("d/" + std::to_string(i), std::to_string(i), 1700000000, 0644);
  });
  std::string bytes = ReadBinary(d / "many.zip");
  ZipReader z = ZipReader::Parse(bytes);
  ASSERT_EQ(z.Members().size(), 65'600u);
  EXPECT_EQ(z.Extract(z.Members()[65'599]), "65599");
  auto back = ReadBack(d / "many.zip");
  ASSERT_EQ(back.size(), 65'600u);
  EXPECT_EQ(back[70].data, "70");
  UnzipAccepts(d / "many.zip");
}

TEST(ZipWriter, UnreadableFilesAndBadEpochs) {
  testing::ScratchDir d;
  try {
    Write(d / "x.zip", [&](ZipWriter& z) { z.AddFile("gone", d / "gone", 10, 0, 0644); });
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "ZIP");
    EXPECT_EQ(f.message(), "couldn't open \"" + (d / "gone") + "\": No such file or directory");
  }
  // A failed archive leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(d / "x.zip"));
  EXPECT_TRUE(std::filesystem::is_empty(d.path()));

  // A large file that shrinks while it is read.
  WriteBinary(WriteScope(d.path()), d / "short", "tiny");
  EXPECT_THROW(Write(d / "y.zip", [&](ZipWriter& z) { z.AddFile("short", d / "short", 10 << 20, 0, 0644); }),
               Failure);

  struct Case {
    const char* value;
    std::optional<std::int64_t> want;
  };
  for (const Case& c : {Case{"", std::nullopt}, Case{"1700000000", 1700000000}, Case{"0", 0}}) {
    ::setenv("SOURCE_DATE_EPOCH", c.value, 1);
    EXPECT_EQ(SourceDateEpoch(), c.want) << c.value;
  }
  for (const char* bad : {"-5", "12abc", "1.5", " 17"}) {
    ::setenv("SOURCE_DATE_EPOCH", bad, 1);
    try {
      SourceDateEpoch();
      ADD_FAILURE() << bad;
    } catch (const Failure& f) {
      EXPECT_EQ(f.message(), std::string("SOURCE_DATE_EPOCH is not a number of seconds: \"") + bad + "\"");
    }
  }
  ::unsetenv("SOURCE_DATE_EPOCH");
}

// The files packed are read through the writer's disk: whole, or in pieces
// from where each begins, and a file that cannot be opened or read (for
// root too) fails the archive with its name and the reason.
TEST(ZipWriter, FilesAreReadFromTheDiskGiven) {
  using Op = testing::MemoryDisk::Op;
  const std::string large = Mixed(3'500'000, 5), small = Mixed(9'000, 6);
  struct Case {
    Op op;
    const char* file;  // "" for an archive that is written
    int err;
    std::string message;
  } cases[] = {
      {Op::kOpen, "", 0, ""},
      {Op::kOpen, "/m/small", EACCES, "couldn't open \"/m/small\": Permission denied"},
      {Op::kOpen, "/m/large", ENOENT, "couldn't open \"/m/large\": No such file or directory"},
      {Op::kRead, "/m/small", EIO, "error reading \"/m/small\": Input/output error"},
      {Op::kRead, "/m/large", EIO, "error reading \"/m/large\": Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testing::ScratchDir d;
    testing::MemoryDisk disk;
    disk.AddFile("/m/large", large);
    disk.AddFile("/m/small", small);
    if (c.err) disk.Deny(c.file, c.op, c.err);
    WriteScope scope(d.path());
    try {
      OutputFile out(scope, d / "a.zip");
      ZipWriter zip(out.fd(), {}, disk);
      zip.AddFile("large", "/m/large", large.size(), 1700000000, 0644);
      zip.AddFile("small", "/m/small", small.size(), 1700000000, 0644);
      zip.Finish();
      out.Commit();
      EXPECT_EQ(c.err, 0);
      auto back = ReadBack(d / "a.zip");
      ASSERT_EQ(back.size(), 2u);
      EXPECT_TRUE(back[0].data == large);
      EXPECT_TRUE(back[1].data == small);
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "ZIP");
      EXPECT_EQ(f.message(), c.message);
    }
    EXPECT_EQ(std::filesystem::exists(d / "a.zip"), c.err == 0);
  }
}

// A system that refuses threads gets an archive from fewer workers, or a
// failure when none can start: never a terminated process.  The refusal is
// made in a process of its own, started afresh: one forked from a process
// that has run threads before would start new ones on the stacks the C
// library keeps from them, without asking the system for room.
TEST(ZipWriter, RefusedThreadsAreNoCrash) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own threads need the address space this test takes away";
#else
  if (std::getenv("WENDLE_REFUSED_THREADS")) {
    int fd = ::memfd_create("zip", MFD_CLOEXEC);
    // No room left for a thread's stack.
    std::string maps = ReadBinary("/proc/self/statm");
    long pages = std::stol(maps);
    struct rlimit lim {};
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::getpagesize()) + (4 << 20);
    ::setrlimit(RLIMIT_AS, &lim);
    try {
      ZipWriterOptions options;
      options.threads = 4;
      ZipWriter zip(fd, options);
      ::_exit(2);
    } catch (const Failure& f) {
      ::_exit(f.message().rfind("cannot start a compressing thread: ", 0) == 0 ? 0 : 3);
    }
  }
  Environ env = CurrentEnviron();
  env["WENDLE_REFUSED_THREADS"] = "1";
  ProcessSpec spec;
  spec.argv = {"/proc/self/exe", "--gtest_filter=ZipWriter.RefusedThreadsAreNoCrash"};
  spec.env = &env;
  ProcessResult r = RunProcess(spec);
  EXPECT_EQ(r.signal, 0) << r.out;
  EXPECT_EQ(r.exit_code, 0) << r.out;
#endif
}

}  // namespace
}  // namespace wendle
