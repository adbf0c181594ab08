// End-to-end: the native basekits, and starpacks and starkits made from
// them, run as a user runs them: alone, in an empty root, under X.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/files.h"
#include "support/process.h"
#include "support/util.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// The application: a wrapped package, a data file, a wrapped shared library.
const char* kMain = R"(lappend auto_path [file join [file dirname [info script]] lib]
package require greet
set here [file dirname [info script]]
puts "[greet::hello] [file tail [info script]] <$argv>"
puts [lsort [lmap f [glob -directory [file join $here lib greet] *.tcl] {file tail $f}]]
set f [open [file join $here data.txt]]
puts [string trim [read $f]]
close $f
puts "[file exists [file join $here data.txt]] [file isdirectory [file join $here lib]] [file size [file join $here data.txt]] [file exists [file join $here missing]]"
load [file join $here lib ext libtestext.so]
puts [testext::hello]
)";

// A minimal starkit header: mounts the kit when our basekit runs it.
const char* kKitHeader =
    "#!/bin/sh\n# \\\nexec tclsh \"$0\" ${1+\"$@\"}\n"
    "set root [::wendle::mount [info script]]\nlappend auto_path $root/lib\nsource $root/main.tcl\n\x1a";

struct Runtime : ::testing::Test {
  Runtime() {
    home.Write("app/main.tcl", kMain);
    home.Write("app/data.txt", "some data\n");
    home.Write("app/lib/greet/greet.tcl", "package provide greet 1.0\nnamespace eval greet {proc hello {} {return Hello}}\n");
    home.Write("app/lib/greet/pkgIndex.tcl", "package ifneeded greet 1.0 [list source [file join $dir greet.tcl]]\n");
    fs::create_directories(home / "app/lib/ext");
    fs::copy_file(WENDLE_TESTEXT, home / "app/lib/ext/libtestext.so");
    fs::create_directories(home / "tmp");
  }
  ProcessResult Exec(const Words& argv, Streams streams = Streams::kMerged) const {
    Environ env = CurrentEnviron();
    env.erase("TCLLIBPATH");
    env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
    env["TMPDIR"] = home / "tmp";
    ProcessSpec spec;
    spec.argv = argv;
    spec.env = &env;
    spec.cwd = home.path();
    spec.streams = streams;
    return RunProcess(spec);
  }
  // A starpack of the app (or of a main script alone) on the given basekit.
  std::string Starpack(const std::string& name, const std::string& tcltk = "tcl", const std::string& main = "app/main.tcl") {
    const std::string basekit = NativeBasekit(tcltk);
    Words argv = {WENDLE_MKKIT, "-o", home / name, "-exe", basekit, "-kit", basekit, "-file", home / main, "main.tcl"};
    if (main == "app/main.tcl") {
      for (const char* f : {"data.txt"}) argv.insert(argv.end(), {"-file", home / ("app/" + std::string(f)), f});
      argv.insert(argv.end(), {"-dir", home / "app/lib", "lib"});
    }
    ProcessResult r = Exec(argv);
    EXPECT_TRUE(r.ok()) << r.out;
    return home / name;
  }
  ScratchDir home;
};

TEST_F(Runtime, StarpackRunsAloneAsFromItsSources) {
  ProcessResult sources = Exec({"tclsh", home / "app/main.tcl", "a b", "c"});
  ASSERT_TRUE(sources.ok()) << sources.out;
  EXPECT_EQ(sources.out, "Hello main.tcl <{a b} c>\ngreet.tcl pkgIndex.tcl\nsome data\n1 1 10 0\nnative hello\n");

  const std::string exe = Starpack("demo");
  ProcessResult check = Exec({"unzip", "-tq", exe});
  EXPECT_TRUE(check.ok()) << check.out;  // absolute offsets: no warning
  ProcessResult run = Exec({exe, "a b", "c"});
  EXPECT_TRUE(run.ok()) << run.out;
  EXPECT_EQ(run.out, sources.out);
  // Nothing was unpacked, not even the shared library.
  EXPECT_TRUE(fs::is_empty(home / "tmp"));

  // The same files as a starkit, run by the basekit.
  home.Write("header", kKitHeader);
  ProcessResult made = Exec({WENDLE_MKKIT, "-o", home / "demo.kit", "-exe", home / "header", "-file",
                             home / "app/main.tcl", "main.tcl", "-file", home / "app/data.txt", "data.txt", "-dir",
                             home / "app/lib", "lib"});
  ASSERT_TRUE(made.ok()) << made.out;
  ProcessResult kit = Exec({NativeBasekit(), home / "demo.kit", "a b", "c"});
  EXPECT_EQ(kit.out, sources.out);
  EXPECT_TRUE(fs::is_empty(home / "tmp"));
}

// Started under a name that is not its path (exec -a, a launcher), a
// starpack still runs its own archive and knows where it is, even when a
// program of that name lies on the PATH.
TEST_F(Runtime, StarpackStartedUnderAnotherName) {
  home.Write("self.tcl", "puts \"mine [info nameofexecutable] [file isfile [file join [info nameofexecutable] main.tcl]]\"\n");
  const std::string exe = Starpack("self", "tcl", "self.tcl");
  home.Write("other.tcl", "puts other\n");
  const std::string other = Starpack("bin/demo", "tcl", "other.tcl");
  const std::string want = "mine " + fs::canonical(exe).string() + " 1\n";
  for (const std::string& name : {std::string("demo"), std::string("no-such-program")}) {
    ProcessResult r = Exec({"/bin/bash", "-c", "PATH=" + home / "bin" + ":$PATH; exec -a " + name + " " + exe});
    EXPECT_TRUE(r.ok()) << r.out;
    EXPECT_EQ(r.out, want) << name;
  }
}

// The script library's modules (msgcat, which clock needs, http, tcltest,
// platform) are loaded from inside the starpack, not from the machine's Tcl.
const char* kModules = R"(foreach m {msgcat http tcltest platform} {
    package require $m
    set script [package ifneeded $m [package present $m]]
    lappend from [string match "*[file join [info nameofexecutable] lib]/*" $script]
}
puts "$from [clock format 0 -gmt 1 -locale de -format {%A %B}]"
puts [clock format 0 -timezone :Europe/Berlin -locale de -format {%A %d. %B %Y %H:%M %Z}]
)";

TEST_F(Runtime, StarpackModulesComeFromItsLibrary) {
  home.Write("mods.tcl", kModules);
  ProcessResult r = Exec({Starpack("mods", "tcl", "mods.tcl")});
  EXPECT_TRUE(r.ok()) << r.out;
  EXPECT_EQ(r.out, "1 1 1 1 Donnerstag Januar\nDonnerstag 01. Januar 1970 01:00 CET\n");
}

// A starpack loads its packages from inside itself only: not a newer copy
// in the lib directory beside its own bin (where Tcl's init.tcl looks), nor
// one that TCLLIBPATH names.
TEST_F(Runtime, StarpackIsClosed) {
  home.Write("inside/greet/pkgIndex.tcl", "package ifneeded greet 1.0 {package provide greet 1.0; proc greet {} {return inside}}\n");
  home.Write("lib/greet/pkgIndex.tcl", "package ifneeded greet 2.0 {package provide greet 2.0; proc greet {} {return outside}}\n");
  home.Write("closed.tcl", "package require greet\nputs \"[greet] [package versions greet]\"\n");
  fs::create_directories(home / "bin");
  ProcessResult made = Exec({WENDLE_MKKIT, "-o", home / "bin/closed", "-exe", NativeBasekit(), "-kit", NativeBasekit(),
                             "-file", home / "closed.tcl", "main.tcl", "-dir", home / "inside", "lib"});
  ASSERT_TRUE(made.ok()) << made.out;
  ProcessResult run = Exec({home / "bin/closed"});
  EXPECT_TRUE(run.ok()) << run.out;
  EXPECT_EQ(run.out, "inside 1.0\n");
  run = Exec({"env", "TCLLIBPATH=" + home / "lib", home / "bin/closed"});
  EXPECT_EQ(run.out, "inside 1.0\n");
}

// A copy of the program and the shared libraries that ldd lists, in an empty
// root: no time-zone files there either.
TEST_F(Runtime, StarpackRunsInAnEmptyChroot) {
  if (geteuid() != 0) GTEST_SKIP() << "chroot needs root; skipped";
  const std::string exe = Starpack("demo");
  const std::string root = home / "root";
  fs::create_directories(root + "/tmp");
  fs::copy_file(exe, root + "/demo");
  home.Write("mods.tcl", kModules);
  fs::copy_file(Starpack("mods", "tcl", "mods.tcl"), root + "/mods");
  for (const std::string& object : {exe, std::string(WENDLE_TESTEXT)}) {
    ProcessResult ldd = Exec({"ldd", object}, Streams::kCapture);
    ASSERT_TRUE(ldd.ok()) << ldd.err;
    std::istringstream lines(ldd.out);
    for (std::string line; std::getline(lines, line);) {
      std::size_t slash = line.find('/');
      if (slash == std::string::npos) continue;
      std::string lib = line.substr(slash, line.find(' ', slash) - slash);
      fs::create_directories(root + fs::path(lib).parent_path().string());
      fs::copy_file(lib, root + lib, fs::copy_options::skip_existing);
    }
  }
  ProcessResult run = Exec({"chroot", root, "/demo", "a b", "c"});
  if (!run.ok() && run.out.find("Operation not permitted") != std::string::npos)
    GTEST_SKIP() << "chroot is not permitted here: " << run.out;
  EXPECT_TRUE(run.ok()) << run.out;
  EXPECT_EQ(run.out, "Hello main.tcl <{a b} c>\ngreet.tcl pkgIndex.tcl\nsome data\n1 1 10 0\nnative hello\n");
  // Without /proc, Tcl copies the library out to load it, and removes the copy.
  EXPECT_TRUE(fs::is_empty(root + "/tmp"));
  ProcessResult mods = Exec({"chroot", root, "/mods"});
  EXPECT_TRUE(mods.ok()) << mods.out;
  EXPECT_EQ(mods.out, "1 1 1 1 Donnerstag Januar\nDonnerstag 01. Januar 1970 01:00 CET\n");
}

// A child interpreter (doctools makes one, so do safe-base and tcltest)
// takes the library inside too: the machine's may be another patch level,
// or missing, where "interp create" then failed.  The Tcl modules come from
// inside as well, where they came from the machine's Tcl.
TEST_F(Runtime, ChildInterpretersTakeTheLibraryInside) {
  home.Write("child.tcl",
             "set c [interp create]\n"
             "puts [$c eval {info library}]\n"
             "puts [$c eval {package require msgcat}]\n"
             "puts [expr {[$c eval {set auto_path}] eq $auto_path}]\n"
             "foreach i [list {} $c] {\n"
             "    foreach m {msgcat tcltest} { puts [interp eval $i [list package ifneeded $m [package require $m]]] }\n"
             "}\n");
  const std::string exe = Starpack("child", "tcl", "child.tcl");
  ProcessResult run = Exec({exe});
  EXPECT_TRUE(run.ok()) << run.out;
  EXPECT_EQ(Split(run.out, '\n')[0], exe + "/lib/tcl8.6") << run.out;
  Words lines = Split(run.out, '\n');
  ASSERT_EQ(lines.size(), 8u) << run.out;
  EXPECT_EQ(lines[2], "1") << run.out;
  // The modules, in the application's interpreter and in the child.
  for (size_t i = 3; i < 7; ++i) EXPECT_NE(lines[i].find(" " + exe + "/lib/tcl8.6/"), std::string::npos) << lines[i];
}

// Mounting a kit again, or the basekit's own archive, gives the mount that
// is there; a directory of a mount cannot be mounted.
TEST_F(Runtime, MountingAgainGivesTheExistingMount) {
  home.Write("hello.tcl", "puts hello\n");
  home.Write("header", kKitHeader);
  ProcessResult r = Exec({WENDLE_MKKIT, "-o", home / "kit", "-exe", home / "header", "-file", home / "hello.tcl", "main.tcl",
                          "-file", home / "hello.tcl", "~user.tcl"});
  ASSERT_TRUE(r.ok()) << r.out;
  // A member named like a user's home is found inside the mount.
  home.Write("twice.tcl", "set kit [lindex $argv 0]\n"
                          "puts [expr {[::wendle::mount $kit] eq [::wendle::mount $kit]}]\n"
                          "set found [glob -directory $kit ~*]\n"
                          "puts [expr {$found eq [list $kit/~user.tcl]}][file size [lindex $found 0]]\n"
                          "set self [info nameofexecutable]\n"
                          "puts [expr {[::wendle::mount $self] eq [file normalize $self]}]\n"
                          "puts [catch {::wendle::mount $self/lib} msg]:$msg\n");
  r = Exec({NativeBasekit(), home / "twice.tcl", home / "kit"});
  EXPECT_EQ(r.out, "1\n111\n1\n1:it is a directory\n");
}

// A starkit run by the basekit takes a package it holds from inside, even
// where the machine has another version, and reads the machine's package
// indexes (here a spy directory put first on auto_path, beside Debian's
// tcllib) only for a package that it does not hold in a version asked for.
TEST_F(Runtime, StarkitFindsItsOwnPackagesFirst) {
  home.Write("site/spy/pkgIndex.tcl", "if {![info exists ::spied]} { set ::spied 1; puts {machine indexes read} }\n");
  home.Write("own/main.tcl",
             "set auto_path [linsert $auto_path 0 [lindex $argv 0]]\n"
             "foreach req [lrange $argv 1 end] { puts \"$req: [package require {*}$req]\" }\n");
  auto machine = [&](const std::string& pkg) {
    home.Write("version.tcl", "puts -nonewline [package require " + pkg + "]\n");
    ProcessResult v = Exec({"tclsh", home / "version.tcl"});
    EXPECT_TRUE(v.ok()) << v.out;
    return v.out;
  };
  const std::string json = machine("json"), set = machine("struct::set"), write = machine("json::write");
  const std::string spy = "machine indexes read\n";
  // "with" holds json 0.5, "same" the machine's version of it, "without" none.
  home.Write("header", kKitHeader);
  for (const std::string kit : {"with", "same", "without"}) {
    const std::string version = kit == "with" ? "0.5" : json;
    home.Write(kit + "/lib/json/pkgIndex.tcl", "package ifneeded json " + version + " [list source [file join $dir json.tcl]]\n");
    home.Write(kit + "/lib/json/json.tcl", "puts {the kit's json}\npackage provide json " + version + "\n");
    Words argv = {WENDLE_MKKIT, "-o", home / (kit + ".kit"), "-exe", home / "header", "-file", home / "own/main.tcl", "main.tcl"};
    if (kit != "without") argv.insert(argv.end(), {"-dir", home / (kit + "/lib"), "lib"});
    ProcessResult r = Exec(argv);
    ASSERT_TRUE(r.ok()) << r.out;
  }
  struct Case {
    const char* kit;
    Words reqs;
    std::string want;
  } cases[] = {
      {"with", {"json"}, "the kit's json\njson: 0.5\n"},
      {"with", {"msgcat"}, "msgcat: 1.6.1\n"},
      // Read for another package, the machine's json does not displace the kit's.
      {"with", {"struct::set", "json"}, spy + "struct::set: " + set + "\nthe kit's json\njson: 0.5\n"},
      {"same", {"json::write", "json"}, spy + "json::write: " + write + "\nthe kit's json\njson: " + json + "\n"},
      {"with", {"json 1"}, spy + "json 1: " + json + "\n"},
      {"without", {"json"}, spy + "json: " + json + "\n"},
  };
  for (const Case& c : cases) {
    Words argv = {NativeBasekit(), home / (std::string(c.kit) + ".kit"), home / "site"};
    argv.insert(argv.end(), c.reqs.begin(), c.reqs.end());
    ProcessResult r = Exec(argv);
    EXPECT_TRUE(r.ok()) << r.out;
    EXPECT_EQ(r.out, c.want) << c.kit << " " << Join(c.reqs, ",");
  }
}

TEST_F(Runtime, FilesystemInsideTheBasekit) {
  home.Write("fs.tcl", R"(set lib [file join [info nameofexecutable] lib tcl8.6]
puts [file isdirectory [info nameofexecutable]]
puts [lsort [lmap d [glob -type d -directory $lib *] {file tail $d}]]
puts [expr {[file size $lib/init.tcl] == [string length [read [set f [open $lib/init.tcl]]]]}]
close $f
file stat $lib/init.tcl st
puts "$st(type) [expr {$st(mtime) > 0}] [file readable $lib/init.tcl] [file writable $lib/init.tcl]"
puts [catch {open $lib/init.tcl w} msg]:$msg
puts [catch {file delete $lib/init.tcl} msg]
puts "[file attributes $lib/init.tcl] [file attributes $lib -permissions]"
puts [catch {file attributes $lib/init.tcl -permissions 0644} msg]:$msg
cd $lib
puts [lsort [glob msgs/d*.msg]]
file copy $lib/parray.tcl [lindex $argv 0]
puts [file exists [lindex $argv 0]]
)");
  ProcessResult r = Exec({NativeBasekit(), home / "fs.tcl", home / "copied.tcl"});
  const std::string self = fs::canonical(NativeBasekit()).string();
  EXPECT_EQ(r.out, "1\nencoding http1.0 msgs opt0.4 tcl8 tzdata\n1\nfile 1 1 0\n"
                   "1:couldn't open \"" + self + "/lib/tcl8.6/init.tcl\": read-only file system\n1\n"
                   "-permissions 00444 00555\n"
                   "1:could not set permissions for file \"" + self + "/lib/tcl8.6/init.tcl\": read-only file system\n"
                   "msgs/da.msg msgs/de.msg msgs/de_at.msg msgs/de_be.msg\n1\n");
  EXPECT_NE(ReadBinary(home / "copied.tcl").find("proc parray"), std::string::npos);
  // Interactive use, as tclsh.
  ProcessSpec spec;
  spec.argv = {NativeBasekit()};
  spec.input = "puts [expr {6*7}]\nexit 3\n";
  spec.streams = Streams::kMerged;
  ProcessResult shell = RunProcess(spec);
  EXPECT_EQ(shell.exit_code, 3);
  EXPECT_EQ(shell.out, "42\n");
}

TEST_F(Runtime, DamagedArchivesGiveAMessage) {
  const std::string good = ReadBinary(Starpack("demo"));
  home.Write("cut", good.substr(0, good.size() - 100));
  home.Write("hello.tcl", "puts hello\n");
  home.Write("header", kKitHeader);
  ProcessResult r = Exec({WENDLE_MKKIT, "-o", home / "evil", "-exe", NativeBasekit(), "-kit", NativeBasekit(),
                          "-file", home / "hello.tcl", "main.tcl", "-file", home / "hello.tcl", "../evil.tcl"});
  ASSERT_TRUE(r.ok()) << r.out;
  r = Exec({WENDLE_MKKIT, "-o", home / "kit", "-exe", home / "header", "-file", home / "hello.tcl", "main.tcl"});
  ASSERT_TRUE(r.ok()) << r.out;
  const std::string kit = ReadBinary(home / "kit");
  home.Write("cut.kit", kit.substr(0, kit.size() - 10));
  fs::permissions(home / "cut", fs::perms::owner_all);

  struct Case {
    Words argv;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{home / "cut"}, home / "cut" + ": not a zip archive: no end of central directory record\n"},
      {{home / "evil"},
       home / "evil" + ": unsafe member name \"../evil.tcl\" in zip archive: it holds a \"..\" component\n"},
      // This header lets the error through: Tcl's own report follows.
      {{NativeBasekit(), home / "cut.kit"}, "not a zip archive: no end of central directory record\n"},
  };
  for (const auto& c : cases) {
    ProcessResult bad = Exec(c.argv, Streams::kCapture);
    EXPECT_EQ(bad.exit_code, 1) << c.argv[0];
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.substr(0, c.err.size()), c.err);
  }
}

TEST_F(Runtime, TkStarpackShowsItsWindow) {
  if (!fs::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed; skipped";
  home.Write("tk.tcl", "wm title . {Demo window}\npack [label .l -text hi]\nupdate\n"
                       "puts \"[wm title .] [winfo ismapped .] [winfo exists .l]\"\n"
                       // Tk is linked in; a child interpreter loads it too.
                       "set c [interp create]\n"
                       "puts \"[$c eval {package require Tk}] [$c eval {winfo exists .}]\"\nexit 0\n");
  const std::string exe = Starpack("tkdemo", "tk", "tk.tcl");
  ProcessResult r = Exec({"xvfb-run", "-a", exe});
  EXPECT_TRUE(r.ok()) << r.out;
  Words lines = Split(r.out, '\n');
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "Demo window 1 1");
  EXPECT_TRUE(StartsWith(lines[1], "8.6.") && lines[1].substr(lines[1].size() - 2) == " 1") << lines[1];
}

// Without a display a Tk starpack says so in one line and stops, rather
// than running on to a second, misleading error from `package require Tk`.
TEST_F(Runtime, TkStarpackWithoutDisplaySaysSoOnce) {
  home.Write("tk.tcl", "package require Tk\nputs shown\n");
  const std::string exe = Starpack("tknodisplay", "tk", "tk.tcl");
  ProcessResult r = Exec({"env", "DISPLAY=:9999", exe});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "application-specific initialization failed: couldn't connect to display \":9999\"\n");
}

}  // namespace
}  // namespace wendle::testing
