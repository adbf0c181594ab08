// End-to-end: kits made by the native wrapper are standard zip archives and
// run under a plain tclsh with and without tcl-vfs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <optional>
#include <set>
#include <filesystem>
#include <thread>

#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "support/files.h"
#include "support/process.h"
#include "support/util.h"
#include "testutil.h"

extern char** environ;

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// Hides tcl-vfs as a machine without it would: a tclsh whose package path
// leaves out the directories holding vfs, running the script given.
const char* kNoVfs =
    "set auto_path [lmap d $auto_path {if {[llength [glob -nocomplain -directory $d vfs*]]} continue; set d}]\n"
    "set argv0 [lindex $argv 0]\n"
    "set argv [lrange $argv 1 end]\n"
    "incr argc -1\n"
    "source $argv0\n";

struct Kit : ::testing::Test {
  ScratchDir d;
  Environ env = CurrentEnviron();
  Kit() {
    env.erase("TCLLIBPATH");
    env["TMPDIR"] = d / "tmp";
    env["XDG_CACHE_HOME"] = d / "cache";
    fs::create_directories(d / "tmp");
    d.Write("novfs.tcl", kNoVfs);
    d.Write("app/bin/app.tcl",
            "set libdir [file normalize [file join [file dirname [info script]] .. lib]]\n"
            "lappend auto_path $libdir\n"
            "package require greet\n"
            "puts \"[greet::hello] <$argv> [file tail $argv0] [lsort [glob -tails -directory $libdir/greet *]]\"\n"
            "if {[info exists env(MARK)]} { close [open $env(MARK) w]; after 30000 }\n");
    d.Write("app/lib/greet/pkgIndex.tcl", "package ifneeded greet 1.0 [list source [file join $dir greet.tcl]]\n");
    d.Write("app/lib/greet/greet.tcl",
            "package provide greet 1.0\nnamespace eval greet { variable dir [file dirname [info script]] }\n"
            "proc greet::hello {} { variable dir; return [string trim [read [set f [open $dir/data/words.txt]]]][close $f] }\n");
    d.Write("app/lib/greet/data/words.txt", "hello there\n");
  }
  // Wraps the app into out; the project's own package is the -pkgref.
  ProcessResult Wrap(const std::string& out, const Words& extra = {}) {
    Words argv = {WENDLE_TCLAPP, "bin/app.tcl", "lib/*/*", "-out", out, "-follow", "-pkgref", "greet 1.0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return Exec(argv, d / "app");
  }
  ProcessResult Exec(const Words& argv, const std::string& cwd = "") {
    ProcessSpec spec;
    spec.argv = argv;
    spec.env = &env;
    spec.cwd = cwd.empty() ? d.path() : cwd;
    spec.streams = Streams::kMerged;
    return RunProcess(spec);
  }
  // The kit under tclsh, with tcl-vfs or as if it were not installed.
  ProcessResult RunKit(const std::string& kit, bool vfs, const Words& args = {}) {
    Words argv = {"tclsh"};
    if (!vfs) argv.push_back(d / "novfs.tcl");
    argv.push_back(kit);
    argv.insert(argv.end(), args.begin(), args.end());
    return Exec(argv);
  }
  int CacheEntries() {
    int n = 0;
    std::error_code ec;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(d / "cache/wendle/kits", ec)) ++n;
    return n;
  }
};

TEST_F(Kit, StandardZipThatRunsWithAndWithoutVfs) {
  ProcessResult wrapped = Wrap(d / "out/app.kit");
  ASSERT_TRUE(wrapped.ok()) << wrapped.out;
  EXPECT_EQ(wrapped.out, "Wrapped 4 files into " + (d / "out/app.kit") + "\n");

  ProcessResult unzip = Exec({"unzip", "-t", d / "out/app.kit"});
  EXPECT_TRUE(unzip.ok()) << unzip.out;
  EXPECT_EQ(unzip.out.find("warning"), std::string::npos) << unzip.out;
  int err = 0;
  zip_t* za = zip_open((d / "out/app.kit").c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr) << err;
  EXPECT_GE(zip_name_locate(za, "main.tcl", 0), 0);
  EXPECT_GE(zip_name_locate(za, "lib/greet/data/words.txt", 0), 0);
  zip_close(za);

  ProcessResult sources = Exec({"tclsh", d / "app/bin/app.tcl", "a b", "c"});
  ASSERT_TRUE(sources.ok()) << sources.out;
  EXPECT_EQ(sources.out, "hello there <{a b} c> app.tcl data greet.tcl pkgIndex.tcl\n");
  const std::string want = "hello there <{a b} c> app.kit data greet.tcl pkgIndex.tcl\n";
  ProcessResult with_vfs = RunKit(d / "out/app.kit", true, {"a b", "c"});
  EXPECT_EQ(with_vfs.out, want);
  EXPECT_EQ(CacheEntries(), 0);
  // Without vfs it is unpacked once into the cache and reused.
  for (int i = 0; i < 2; ++i) {
    ProcessResult without = RunKit(d / "out/app.kit", false, {"a b", "c"});
    EXPECT_EQ(without.out, want);
    EXPECT_EQ(CacheEntries(), 1);
  }
  std::string unpacked;
  for (const auto& e : fs::directory_iterator(d / "cache/wendle/kits")) unpacked = e.path().string();
  // The unpacked files are read-only, as in the kit; one that was changed or
  // removed all the same is not run: the kit is unpacked again.
  const std::string words = unpacked + "/lib/greet/data/words.txt";
  EXPECT_EQ(fs::status(words).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(words, fs::perms::owner_write, std::filesystem::perm_options::add);
  d.Write(words.substr(d.path().size() + 1), "changed\n");
  EXPECT_EQ(RunKit(d / "out/app.kit", false, {"a b", "c"}).out, want);
  fs::remove(unpacked + "/lib/greet/greet.tcl");
  EXPECT_EQ(RunKit(d / "out/app.kit", false, {"a b", "c"}).out, want);
  EXPECT_EQ(CacheEntries(), 1);
  // A start killed while unpacking left its temporary directory behind: the
  // next start that unpacks removes it.
  const std::string stale = unpacked + ".999999999.tmp";  // beyond any pid
  fs::create_directories(stale + "/lib");
  fs::remove_all(unpacked);
  EXPECT_EQ(RunKit(d / "out/app.kit", false, {"a b", "c"}).out, want);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(CacheEntries(), 1);
  // Run as a program, the shell line starts tclsh on it.
  ProcessResult direct = Exec({d / "out/app.kit", "a b", "c"});
  EXPECT_EQ(direct.out, want);
  EXPECT_TRUE(fs::is_empty(d / "tmp"));
}

TEST_F(Kit, SameFilesGiveTheSameBytes) {
  env["SOURCE_DATE_EPOCH"] = "1700000000";
  ASSERT_TRUE(Wrap(d / "one.kit").ok());
  // Fresh times (as a new checkout has) and another zone change nothing.
  fs::last_write_time(d / "app/lib/greet/greet.tcl", fs::file_time_type::clock::now());
  env["TZ"] = "America/New_York";
  ASSERT_TRUE(Wrap(d / "two.kit").ok());
  EXPECT_TRUE(ReadBinary(d / "one.kit") == ReadBinary(d / "two.kit"));
  std::string bytes = ReadBinary(d / "one.kit");
  ZipReader one = ZipReader::Parse(bytes);
  for (const auto& m : one.Members()) EXPECT_EQ(m.mtime, 1700000000) << m.name;

  // A starpack of a basekit that carries a zip: its executable part, then
  // its members copied as they are stored, then the application.
  std::string exe = "\x7f" "ELF pretend executable\n";
  {
    WriteScope anywhere("/");
    OutputFile out(anywhere, d / "basekit");
    ASSERT_EQ(::write(out.fd(), exe.data(), exe.size()), static_cast<ssize_t>(exe.size()));
    ZipWriter zip(out.fd());
    zip.AddData("lib/tcl8.6/init.tcl", std::string(5000, 'i'), 1600000000, 0644);
    zip.Finish();
    out.Commit(0755);
  }
  ASSERT_TRUE(Wrap(d / "pack", {"-prefix", d / "basekit"}).ok());
  std::string pack = ReadBinary(d / "pack");
  ZipReader z = ZipReader::Parse(pack);
  EXPECT_EQ(pack.substr(0, z.ArchiveStart()), exe);
  ASSERT_FALSE(z.Members().empty());
  EXPECT_EQ(z.Members()[0].name, "lib/tcl8.6/init.tcl");
  EXPECT_EQ(z.Extract(z.Members()[0]), std::string(5000, 'i'));
  EXPECT_TRUE(Exec({"unzip", "-tqq", d / "pack"}).ok());
}

// Starts the kit, waits until it runs, and kills it.
void KillWhileRunning(Kit& t, bool vfs) {
  fs::remove(t.d / "mark");
  Words argv = {"/usr/bin/tclsh"};
  if (!vfs) argv.push_back(t.d / "novfs.tcl");
  argv.push_back(t.d / "app.kit");
  Environ env = t.env;
  env["MARK"] = t.d / "mark";
  const pid_t pid = StartProgram(argv, env);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 200 && !fs::exists(t.d / "mark"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(t.d / "mark")) << "the kit did not start";
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(fs::is_empty(t.d / "tmp")) << (vfs ? "with vfs" : "without vfs");
}

TEST_F(Kit, KilledKitLeavesNothingInTmp) {
  ASSERT_TRUE(Wrap(d / "app.kit").ok());
  KillWhileRunning(*this, true);
  KillWhileRunning(*this, false);
}

// A start of a kit under a plain tclsh signalled while it unpacks removes
// what it has written and ends with the shell's status for the signal; a
// start killed then leaves its temporary directory, which the next start
// removes (one whose process is a zombie too), though not one of a live
// process, nor a link named like one.
TEST_F(Kit, AnInterruptedUnpackingLeavesNoTemporary) {
  // Sparse, so cheap to make; unpacking it takes a second or so.
  d.Write("app/lib/greet/data/zero.img", "");
  ASSERT_EQ(::truncate((d / "app/lib/greet/data/zero.img").c_str(), 400LL << 20), 0);
  ASSERT_TRUE(Wrap(d / "big.kit").ok());
  fs::remove(d / "app/lib/greet/data/zero.img");
  const std::string kits = d / "cache/wendle/kits";
  auto listing = [&] {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kits, ec)) names.insert(e.path().filename().string());
    return names;
  };
  std::string stray;
  for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    const pid_t pid = StartProgram({"/usr/bin/tclsh", d / "novfs.tcl", d / "big.kit"}, env);
    ASSERT_GT(pid, 0);
    const std::string mine = "." + std::to_string(pid) + ".tmp";
    auto unpacking = [&] {
      for (const auto& name : listing())
        if (name.size() > mine.size() && name.compare(name.size() - mine.size(), mine.size(), mine) == 0) return name;
      return std::string();
    };
    for (int i = 0; i < 20000 && unpacking().empty(); ++i) ::usleep(1000);
    stray = unpacking();
    EXPECT_NE(stray, "");
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (sig == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(listing(), std::set<std::string>{stray});
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << status;
      EXPECT_EQ(listing(), std::set<std::string>{});
    }
  }
  ASSERT_NE(stray, "");
  const std::string cached = stray.substr(0, stray.find('.'));
  const EndedProcesses ended;
  const pid_t gone = ended.gone, zombie = ended.zombie;
  const std::string live = cached + ".1.tmp", link = cached + "." + std::to_string(gone) + ".tmp";
  d.Write("cache/wendle/kits/" + live + "/f", "being unpacked by init, say");
  d.Write("cache/wendle/kits/" + cached + "." + std::to_string(zombie) + ".tmp/f", "left by a run that has ended");
  d.Write("elsewhere/keep", "not the cache's");
  fs::create_directory_symlink(d / "elsewhere", kits + "/" + link);
  ProcessResult r = RunKit(d / "big.kit", false);
  ::waitpid(zombie, nullptr, 0);
  EXPECT_EQ(r.out, "hello there <> big.kit data greet.tcl pkgIndex.tcl\n");
  EXPECT_EQ(listing(), (std::set<std::string>{cached, link, live}));
  EXPECT_EQ(d.Read("elsewhere/keep"), "not the cache's");
}

TEST_F(Kit, DamagedKitsAreRefused) {
  ASSERT_TRUE(Wrap(d / "app.kit").ok());
  std::string kit = ReadBinary(d / "app.kit");
  std::string head = kit.substr(0, ZipReader::Parse(kit).ArchiveStart());
  WriteBinary(WriteScope(d.path()), d / "truncated.kit", kit.substr(0, kit.size() - 30));
  {
    WriteScope anywhere("/");
    OutputFile out(anywhere, d / "evil.kit");
    ASSERT_EQ(::write(out.fd(), head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ZipWriter zip(out.fd());
    zip.AddData("main.tcl", "puts ran\n", 0, 0644);
    zip.AddData("../evil.tcl", "puts evil\n", 0, 0644);
    zip.Finish();
    out.Commit(0755);
  }
  struct Case {
    std::string kit, message;
  };
  for (const Case& c : {Case{"truncated.kit", "not a zip archive: no end of central directory record"},
                        Case{"evil.kit", "unsafe member name \"../evil.tcl\" in zip archive: it holds a \"..\" component"}}) {
    for (bool vfs : {true, false}) {
      ProcessResult r = RunKit(d / c.kit, vfs);
      EXPECT_EQ(r.exit_code, 1) << c.kit;
      EXPECT_EQ(r.out, (d / c.kit) + ": " + c.message + "\n") << vfs;
    }
  }
  EXPECT_FALSE(fs::exists(d / "evil.tcl"));
  EXPECT_FALSE(fs::exists(d / "cache/evil.tcl"));
  EXPECT_EQ(CacheEntries(), 0);
}


// A main script is wrapped by its name even where that reads as a glob
// pattern.
TEST_F(Kit, MainScriptNamedLikeAPattern) {
  d.Write("app/bin/a[1].tcl", "puts \"main [file tail [info script]]\"\n");
  ProcessResult wrapped = Exec({WENDLE_TCLAPP, "bin/a[1].tcl", "-out", d / "a.kit"}, d / "app");
  ASSERT_TRUE(wrapped.ok()) << wrapped.out;
  EXPECT_EQ(RunKit(d / "a.kit", false).out, "main a[1].tcl\n");
}

// Starts of one kit at the same moment, each unpacking it, leave one cache
// directory with nothing inside it but the kit.
TEST_F(Kit, StartsAtOnceShareOneCacheDirectory) {
  ASSERT_TRUE(Wrap(d / "app.kit").ok());
  const std::string want = "hello there <> app.kit data greet.tcl pkgIndex.tcl\n";
  std::vector<ProcessResult> results(6);
  std::vector<std::thread> starts;
  for (auto& result : results) starts.emplace_back([&] { result = RunKit(d / "app.kit", false); });
  for (auto& t : starts) t.join();
  for (const auto& result : results) EXPECT_EQ(result.out, want);
  ASSERT_EQ(CacheEntries(), 1);
  for (const auto& e : fs::directory_iterator(d / "cache/wendle/kits")) {
    std::set<std::string> top;
    for (const auto& f : fs::directory_iterator(e.path())) top.insert(f.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string> {"bin", "lib", "main.tcl"}));
  }
}

// --- hostile archives, read by every runner ---

void Put(std::string& o, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) o += static_cast<char>((v >> (8 * i)) & 0xff);
}

// One entry of an archive written byte by byte, free to lie.
struct Entry {
  std::string name;
  std::string data;                     // the content
  bool deflate = false;
  std::optional<std::string> stored;    // the stored bytes, where not data (deflated)
  std::optional<std::uint64_t> size;    // the declared size, where not data's
  std::uint32_t crc_flip = 0;           // bits flipped in the declared CRC
  std::uint64_t csize_extra = 0;        // added to the declared stored size
  int share = -1;                       // the index of an earlier entry whose bytes it names
  std::optional<std::uint32_t> record;  // the CRC of the stored bytes that it records, if any
};

std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::uint32_t Crc(const std::string& bytes) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

Entry Member(const std::string& name, const std::string& data, bool deflate = false) {
  Entry e;
  e.name = name;
  e.data = data;
  e.deflate = deflate;
  return e;
}

std::string Deflated(const std::string& data) {
  z_stream zs {};
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The archive of `entries`, after `first` (members copied as they are
// stored), with offsets counted from its own start.  `count_delta` is added
// to the entry count of the end record; `zip64` writes every size and
// offset through the zip64 fields and records.
std::string HostileZip(const ZipReader* first, const std::vector<Entry>& entries, long count_delta = 0,
                       bool zip64 = false) {
  struct Written {
    std::string name, stored;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint64_t csize, size, offset;
    std::optional<std::uint32_t> record;
  };
  std::vector<Written> all;
  if (first) {
    for (const auto& m : first->Members())
      all.push_back({std::string(m.name), std::string(first->Raw(m)), m.method, m.crc32, m.compressed_size, m.size, 0,
                     m.stored_crc32});
  }
  const std::size_t copied = all.size();
  for (const Entry& e : entries) {
    std::string stored = e.stored ? *e.stored : e.deflate ? Deflated(e.data) : e.data;
    all.push_back({e.name, stored, static_cast<std::uint16_t>(e.deflate ? 8 : 0), Crc(e.data) ^ e.crc_flip,
                   stored.size() + e.csize_extra, e.size ? *e.size : e.data.size(), 0, e.record});
  }
  std::string out, cd;
  for (std::size_t i = 0; i < all.size(); ++i) {
    Written& w = all[i];
    const int share = i >= copied ? entries[i - copied].share : -1;
    if (share >= 0) {
      w.offset = all[copied + static_cast<std::size_t>(share)].offset;
    } else {
      w.offset = out.size();
      Put(out, 0x04034b50, 4);
      Put(out, 20, 2);
      Put(out, 0, 2);
      Put(out, w.method, 2);
      Put(out, 0, 2);
      Put(out, 0x21, 2);
      Put(out, w.crc, 4);
      Put(out, w.csize, 4);
      Put(out, w.size, 4);
      Put(out, w.name.size(), 2);
      Put(out, 0, 2);
      out += w.name + w.stored;
    }
    std::string extra;
    if (zip64) {
      Put(extra, 1, 2);
      Put(extra, 24, 2);
      Put(extra, w.size, 8);
      Put(extra, w.csize, 8);
      Put(extra, w.offset, 8);
    }
    if (w.record) {
      Put(extra, kStoredCrcField, 2);
      Put(extra, 4, 2);
      Put(extra, *w.record, 4);
    }
    const std::uint64_t wide = 0xffffffff;
    Put(cd, 0x02014b50, 4);
    Put(cd, (3 << 8) | 45, 2);
    Put(cd, 45, 2);
    Put(cd, 0, 2);
    Put(cd, w.method, 2);
    Put(cd, 0, 2);
    Put(cd, 0x21, 2);
    Put(cd, w.crc, 4);
    Put(cd, zip64 ? wide : w.csize, 4);
    Put(cd, zip64 ? wide : w.size, 4);
    Put(cd, w.name.size(), 2);
    Put(cd, extra.size(), 2);
    Put(cd, 0, 2);
    Put(cd, 0, 2);
    Put(cd, 0, 2);
    Put(cd, std::uint64_t {0100644} << 16, 4);
    Put(cd, zip64 ? wide : w.offset, 4);
    cd += w.name + extra;
  }
  const std::uint64_t cd_offset = out.size();
  const std::uint64_t count = all.size() + static_cast<std::uint64_t>(count_delta);
  out += cd;
  if (zip64) {
    const std::uint64_t rec = out.size();
    Put(out, 0x06064b50, 4);
    Put(out, 44, 8);
    Put(out, 45, 2);
    Put(out, 45, 2);
    Put(out, 0, 8);
    Put(out, count, 8);
    Put(out, count, 8);
    Put(out, cd.size(), 8);
    Put(out, cd_offset, 8);
    Put(out, 0x07064b50, 4);
    Put(out, 0, 4);
    Put(out, rec, 8);
    Put(out, 1, 4);
  }
  Put(out, 0x06054b50, 4);
  Put(out, 0, 4);
  Put(out, zip64 ? 0xffff : count & 0xffff, 2);
  Put(out, zip64 ? 0xffff : count & 0xffff, 2);
  Put(out, zip64 ? 0xffffffff : cd.size(), 4);
  Put(out, zip64 ? 0xffffffff : cd_offset, 4);
  Put(out, 0, 2);
  return out;
}

// The starpack, the kit run by our basekit and the kit run by tclsh (with
// tcl-vfs and without, unpacking into the cache) read each archive alike:
// they run the same good archives and refuse each bad one with the same
// line, status 1, leaving nothing in the cache.
TEST_F(Kit, EveryRunnerReadsAnArchiveAlike) {
  if (!fs::exists(NativeBasekit())) GTEST_SKIP() << "the native basekit is not built";
  ASSERT_TRUE(Wrap(d / "app.kit").ok());
  const std::string made = ReadBinary(d / "app.kit");
  const std::string kit_head = made.substr(0, ZipReader::Parse(made).ArchiveStart());
  const std::string basekit = ReadBinary(NativeBasekit());
  const ZipReader library = ZipReader::Parse(basekit);
  const std::string exe_head = basekit.substr(0, library.ArchiveStart());
  const std::size_t copied = library.Members().size();

  const Entry main = Member("main.tcl", "puts \"ran [lsort [glob -tails -directory [file dirname [info script]] *.txt]]\"\n");
  const Entry data = Member("data.txt", std::string(3000, 'd'), true);
  const std::string ran = "ran data.txt\n";
  Entry bad_crc = Member("lib/data.txt", "stored\n");
  bad_crc.crc_flip = 1;
  Entry bomb = Member("bomb.bin", std::string(64 << 20, '\0'), true);
  bomb.size = 20;
  Entry shorter = Member("short.txt", "abc", true);
  shorter.size = 5;
  Entry garbled = Member("garbled.txt", "0123456789", true);
  garbled.stored = "\xff\xff\xff\xff";
  Entry into_directory = Member("last.txt", "last");
  into_directory.csize_extra = 40;
  into_directory.size = 44;
  Entry copy1 = Member("copy1.txt", ""), copy2 = Member("copy2.txt", "");
  copy1.share = copy2.share = 1;
  copy1.size = copy2.size = 3000;
  copy1.deflate = copy2.deflate = true;
  // A stream that inflates to other content than its record of its stored
  // bytes vouches for: the in-memory runners find it when it is read, even
  // by an application that would carry on; the tclsh runner at the start.
  const Entry reads_data = Member("main.tcl", "catch {read [open [file join [file dirname [info script]] data.txt]]}\nputs ran\n");
  Entry forged = data;
  forged.crc_flip = 1;
  forged.record = Crc(Deflated(data.data));
  // Damaged bytes of a member that records their CRC: refused at the mount
  // for what inflating them finds, as the tclsh runner refuses them.
  Entry damaged = garbled;
  damaged.record = Crc(Deflated(garbled.data));
  // A stream that a faster decoder than zlib's takes whole, with the size
  // and CRC declared for it, and zlib refuses: every runner refuses it.
  Entry lenient = Member("lenient.txt", "", true);
  lenient.stored = FromHex("4b492c4954c8c9cc4be54a19658db24659a3ac51d6286b8c35ca1a658db246598394c50500");
  {
    std::string whole(3001, '\0');
    std::size_t got = 0;
    libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
    ASSERT_EQ(libdeflate_deflate_decompress(dec, lenient.stored->data(), lenient.stored->size(), whole.data(),
                                            whole.size(), &got), LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(dec);
    lenient.data = whole.substr(0, got);
  }
  // A record that is wrong over sound bytes is no fault.
  Entry misrecorded = data;
  misrecorded.record = Crc(Deflated(data.data)) ^ 1;

  std::vector<Entry> many = {main};
  for (int i = 1; i < 70000; ++i) many.push_back(Member("m/" + std::to_string(i), ""));

  struct Case {
    std::string what;
    std::vector<Entry> entries;
    long count_delta;
    bool zip64;
    std::string result;  // the output; a refusal is "<file>: " and this
    bool refused;
  };
  const std::vector<Case> cases = {
      {"good", {main, data}, 0, false, ran, false},
      {"good zip64", {main, data}, 0, true, ran, false},
      {"stored member, wrong CRC", {main, bad_crc}, 0, false,
       "corrupt zip archive: the CRC of \"lib/data.txt\" does not match", true},
      {"claims 20 bytes, inflates to 64 MiB", {main, bomb}, 0, false,
       "corrupt zip archive: the data of \"bomb.bin\" is longer than its declared size", true},
      {"inflates to less than it claims", {main, shorter}, 0, false,
       "corrupt zip archive: the data of \"short.txt\" is shorter than its declared size", true},
      {"damaged deflate data", {main, garbled}, 0, false,
       "corrupt zip archive: the data of \"garbled.txt\" does not inflate", true},
      {"damaged deflate data with a record of the sound bytes", {main, damaged}, 0, false,
       "corrupt zip archive: the data of \"garbled.txt\" does not inflate", true},
      {"a record of its stored bytes over a stream that inflates to other content", {reads_data, forged}, 0, false,
       "corrupt zip archive: the CRC of \"data.txt\" does not match", true},
      {"a wrong record over sound bytes", {main, misrecorded}, 0, false, ran, false},
      {"a stream that only a lenient decoder takes", {main, lenient}, 0, false,
       "corrupt zip archive: the data of \"lenient.txt\" does not inflate", true},
      {"entries sharing one member's data", {main, data, copy1, copy2}, 0, false,
       "corrupt zip archive: the data of \"data.txt\" and \"copy1.txt\" overlap", true},
      {"data reaching into the central directory", {main, into_directory}, 0, false,
       "corrupt zip archive: the data of \"last.txt\" is truncated", true},
      {"two main.tcl", {main, data, main}, 0, false, "corrupt zip archive: \"main.tcl\" is in it twice", true},
      {"a count that disagrees with the directory", {main, data}, -1, false,
       "corrupt zip archive: the central directory does not hold the " + std::to_string(copied + 1) +
           " entries that its end record counts",
       true},
      {"70,000 entries behind a count that wrapped at 16 bits", many, -65536, false,
       "corrupt zip archive: the central directory does not hold the " + std::to_string(copied + 70000 - 65536) +
           " entries that its end record counts",
       true},
      {"a file where a directory is", {main, Member("lib", "x")}, 0, false,
       "corrupt zip archive: \"lib\" is both a file and a directory", true},
      {"a \".\" step", {main, Member("a/./b.txt", "x")}, 0, false,
       "unsafe member name \"a/./b.txt\" in zip archive: it holds an empty or \".\" component", true},
      {"a name that is not UTF-8", {main, Member("caf\xe9\n.txt", "x")}, 0, false,
       "unsafe member name \"caf\\xe9\\x0a.txt\" in zip archive: it is not UTF-8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = HostileZip(&library, c.entries, c.count_delta, c.zip64);
    WriteBinary(WriteScope(d.path()), d / "case.kit", kit_head + zip);
    WriteBinary(WriteScope(d.path()), d / "case.exe", exe_head + zip);
    fs::permissions(d / "case.exe", fs::perms::owner_all);
    struct Runner {
      std::string name, file;
      Words argv;
    };
    const std::vector<Runner> runners = {
        {"starpack", d / "case.exe", {d / "case.exe"}},
        {"basekit", d / "case.kit", {NativeBasekit(), d / "case.kit"}},
        {"tclsh with vfs", d / "case.kit", {"tclsh", d / "case.kit"}},
        {"tclsh without vfs", d / "case.kit", {"tclsh", d / "novfs.tcl", d / "case.kit"}},
    };
    for (const Runner& r : runners) {
      ProcessResult run = Exec(r.argv);
      EXPECT_EQ(run.exit_code, c.refused ? 1 : 0) << r.name;
      EXPECT_EQ(run.out, c.refused ? r.file + ": " + c.result + "\n" : c.result) << r.name;
    }
    if (c.refused) {
      EXPECT_EQ(CacheEntries(), 0);
    }
    fs::remove_all(d / "cache");
  }
}

}  // namespace
}  // namespace wendle::testing
