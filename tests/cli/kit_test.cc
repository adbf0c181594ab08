// End-to-end: kits made by the native wrapper are standard zip archives and
// run under a plain tclsh with and without tcl-vfs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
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
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env_strings) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), cenv.data()), 0);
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

}  // namespace
}  // namespace wendle::testing
