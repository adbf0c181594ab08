// End-to-end: a project that someone else wrote cannot reach outside its
// tree, hang, exhaust memory or read the environment, and its errors are
// one-line FATAL messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "support/files.h"
#include "support/parmset.h"
#include "support/process.h"
#include "support/tcl.h"
#include "support/util.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

constexpr const char* kSecret = "hunter2-secret-value";

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class UntrustedTest : public ::testing::Test {
 protected:
  UntrustedTest() {
    root = cli.home / "p";
    cli.cwd = root;
    cli.env["SECRET_TOKEN"] = kSecret;
    Write("project.wendle", "project demo 1.2 \"Demo project\"\napp demo\nprovide demolib\n");
    cli.home.Write("victim", "precious\n");
    victim = fs::canonical(cli.home / "victim").string();
  }

  void Write(const std::string& rel, const std::string& text) const { cli.home.Write("p/" + rel, text); }
  std::string Read(const std::string& rel) const { return cli.home.Read("p/" + rel); }

  Cli cli;
  std::string root, victim;
};

// Every generated or rewritten file of a project, made a link to a file of the
// user's: the run stops before the write, naming both paths, and the file
// outside is untouched.
TEST_F(UntrustedTest, LinksOutOfTheTreeAreNotWrittenThrough) {
  const std::string marked = "# -wendle-tcl-begin\nold\n# -wendle-tcl-end\n";
  const std::string index = "# -wendle-ifneeded-begin DO NOT EDIT BY HAND\nold\n# -wendle-ifneeded-end\n";
  struct Case {
    const char* link;         // in the tree, to the victim
    const char* victim_text;  // what the victim holds first
    std::vector<std::string> args;
  } cases[] = {
      {"lib/wendleinfo/wendleinfo.tcl", "precious\n", {"info"}},
      {"lib/wendleinfo/pkgIndex.tcl", "precious\n", {"info"}},
      {"bin/demo.tcl", nullptr, {"info"}},
      {"lib/demolib/pkgIndex.tcl", nullptr, {"info"}},
      {"docs/index.html", "precious\n", {"docs"}},
      {"docs/man1/index.html", "precious\n", {"docs"}},
      {"lib/demolib/teapot.txt", "precious\n", {"build", "lib"}},
      {".wendle/teapot", "precious\n", {"build", "lib"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    fs::remove_all(root);
    Write("project.wendle", "project demo 1.2 \"Demo project\"\napp demo\nprovide demolib\n");
    Write("docs/index.wendledoc", "<document Index>x</document>");
    Write("docs/man1/demo.manpage", "<manpage demo(1) \"The demo\">x</manpage>");
    std::string first = c.victim_text ? c.victim_text : (std::string(c.link) == "bin/demo.tcl" ? marked : index);
    cli.home.Write("victim", first);
    fs::create_directories(fs::path(root + "/" + c.link).parent_path());
    fs::create_symlink(victim, root + "/" + c.link);
    CliResult r = cli.Run(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    std::string line = "Refusing to write \"" + root + "/" + c.link + "\": it leads to \"" + victim + "\", outside \"" +
                       root + "\"\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Unexpected"), std::string::npos) << r.out;
    EXPECT_EQ(cli.home.Read("victim"), first);
  }
}

// A link that stays in the tree is written through as before; the work
// directory may not lead out.
TEST_F(UntrustedTest, LinksInsideTheTreeStillWork) {
  Write("real/wendleinfo.tcl", "old\n");
  fs::create_directories(root + "/lib/wendleinfo");
  fs::create_symlink("../../real/wendleinfo.tcl", root + "/lib/wendleinfo/wendleinfo.tcl");
  CliResult r = cli.Run({"info"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(root + "/lib/wendleinfo/wendleinfo.tcl"));
  EXPECT_NE(Read("real/wendleinfo.tcl").find("namespace eval ::wendleinfo"), std::string::npos);

  fs::create_directories(cli.home / "elsewhere");
  fs::create_directory_symlink(cli.home / "elsewhere", root + "/.wendle");
  r = cli.Run({"build", "lib"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Refusing to write \"" + root + "/.wendle\": it leads to \"" +
                       fs::canonical(cli.home / "elsewhere").string() + "\", outside \"" + root + "\"\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::is_empty(cli.home / "elsewhere"));
}

// The writer's temporary files: short enough for the longest name, and those
// of a killed run go at the next write in their directory.
TEST_F(UntrustedTest, WriterTemporaryFiles) {
  std::string name(250, 'n');
  cli.home.Write(name, "Fred\n");
  cli.cwd = cli.home.path();
  CliResult r = cli.Run({"replace", "Fred", "George", name});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(cli.home.Read(name), "George\n");
  EXPECT_EQ(cli.home.Read(name + "~"), "Fred\n");

  // A backup that is already another name of the file.
  cli.home.Write("f", "Fred\n");
  ASSERT_EQ(::link((cli.home / "f").c_str(), (cli.home / "f~").c_str()), 0);
  r = cli.Run({"replace", "Fred", "George", "f"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(cli.home.Read("f"), "George\n");
  EXPECT_EQ(cli.home.Read("f~"), "Fred\n");

  cli.cwd = root;
  Write("docs/index.wendledoc", "<document Index>x</document>");
  Write("docs/.index.html.tmp999999999", "left by a killed run");
  Write("lib/wendleinfo/.wendleinfo.tcl.tmp999999998", "left by a killed run");
  r = cli.Run({"docs"});
  EXPECT_EQ(r.status, 0) << r.out;
  for (const auto& e : fs::recursive_directory_iterator(cli.home.path()))
    EXPECT_FALSE(IsTempName(e.path().filename().string())) << e.path();
}

// Values that reach generated Tcl code are quoted: sourcing the metadata
// package runs nothing of them and gives them back exactly.
TEST_F(UntrustedTest, HostileValuesStayQuotedInGeneratedCode) {
  Write("project.wendle", R"(project demo 1.2 {A [puts INJECTED] $description}
app demo
homepage "x\}\n\[puts INJECTED\]\nputs INJECTED\n\\\{ \$y"
require "pkg\n\[puts INJECTED\]" 1.0
dist d {[puts INJECTED]
}
)");
  CliResult r = cli.Run({"info"});
  ASSERT_EQ(r.status, 0) << r.out;
  cli.home.Write("query.tcl",
                 "lappend auto_path [lindex $argv 0]\npackage require wendleinfo\n"
                 "puts [list [wendleinfo homepage] [wendleinfo description] $::wendleinfo::meta(requires)]\n");
  ProcessSpec spec;
  spec.argv = {"tclsh", cli.home / "query.tcl", root + "/lib"};
  spec.cwd = root;
  spec.streams = Streams::kMerged;
  ProcessResult q = RunProcess(spec);
  EXPECT_EQ(q.exit_code, 0) << q.out;
  EXPECT_EQ(q.out.find("INJECTED\n"), std::string::npos) << q.out;
  std::string want = tcl::ListQuote({"x}\n[puts INJECTED]\nputs INJECTED\n\\{ $y", "A [puts INJECTED] $description",
                                     tcl::ListQuote({"Tcl", "pkg\n[puts INJECTED]"})});
  EXPECT_EQ(q.out, want + "\n");
}

// Each limit ends the evaluation of a document, a man page or the project
// file within seconds, names the file and the limit, with status 1, whatever
// the document does to hide the error.
TEST_F(UntrustedTest, EachLimitEndsTheEvaluation) {
  // A macro left open by a brace, with a right bracket after each of many
  // parentheses: every one of them makes the scan parse the whole macro again.
  // Its 180006 bytes give the limit 0.5 seconds and 1.25 seconds a megabyte.
  std::string long_scan = "<b {";
  for (int i = 0; i < 60000; ++i) long_scan += "x(>";
  long_scan += "}>";
  struct Case {
    const char* file;
    const char* text;
    const char* limits;  // WENDLE_EVAL_LIMITS
    const char* limit;   // the end of the message
  } cases[] = {
      {"docs/a.wendledoc", "<while 1 {}>", "", "time limit (2 seconds)"},
      {"docs/a.wendledoc", "<after 100000000>", "time=0.5", "time limit (1 second)"},
      {"docs/a.wendledoc", "<vwait forever>", "time=0.5", "time limit (1 second)"},
      {"docs/a.wendledoc", "<proc f {} {after 0 f}; f; vwait forever>", "time=0.5", "time limit (1 second)"},
      {"docs/a.wendledoc", "<macro errmode nothing><while 1 {}>more", "time=0.5", "time limit (1 second)"},
      {"docs/a.wendledoc", "<catch {while 1 {}}><set x 1>", "time=0.5", "time limit (1 second)"},
      {"docs/a.wendledoc", "<while 1 {incr i}>", "commands=0.001,time=100", "command limit (10000 commands)"},
      {"docs/a.wendledoc", "<set x a; while 1 {append x $x}>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<set x a; while 1 {set x $x$x}>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<string repeat x 2000000000>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<lrepeat 1000000000 x>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<format %2000000000s x>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<binary scan [string repeat x 10000000] b*b*b*b* a b c d>", "time=100",
       "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<set l {}; while 1 {lappend l [string repeat x 8000000]}>", "time=100,memory=0.25",
       "memory limit (256 MB in use)"},
      // The same inside procedures, whose bodies are compiled.
      {"docs/a.wendledoc", "<proc f {} {while 1 {incr i}}; f>", "commands=0.001,time=100",
       "command limit (10000 commands)"},
      {"docs/a.wendledoc", "<proc f {} {set x a; while 1 {append x $x}}; f>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<proc f {} {set x a; while 1 {set x [string map {a aa} $x]}}; f>", "time=100",
       "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<proc f {x} {while 1 {lset x 0 $x$x}}; f a>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<proc f {} {set x a; while 1 {set x [string cat $x $x]}}; f>", "time=100",
       "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<regsub -all {} [string repeat x 100000] [string repeat y 1000]>", "time=100",
       "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<proc f {} {while 1 {dict set d [incr i] [string repeat x 1000]}}; f>",
       "time=100,memory=0.25", "memory limit (256 MB in use)"},
      // A value doubled in the words of a call, which are joined inline:
      // through procedures, lambdas and coroutines, however reached.
      {"docs/a.wendledoc", "<proc d {x} {d $x$x}><d aaaaaaaa>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<apply {{f x} {apply $f $f $x$x}} {{f x} {apply $f $f $x$x}} a>", "time=100",
       "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<proc d {x} {tailcall d $x$x}; d a>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<coroutine c apply {{f x} {apply $f $f $x$x}} {{f x} {apply $f $f $x$x}} a>", "time=100",
       "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<set f {{f x} {yieldto coroutine c[info cmdcount] apply $f $f $x$x}}; coroutine c0 apply $f $f a>",
       "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc",
       "<coroutine c apply {{x} {while 1 {foreach x [list [yield $x$x]] break}}} a; set v a; "
       "while 1 {foreach v [list [c $v]] break}>",
       "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<proc d {x} {uplevel 1 [list d $x$x]}; d a>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<proc d {x} {eval d $x$x}; d a>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<namespace eval n {}; proc d {x} {namespace eval n [list d $x$x]}; d a>", "time=100",
       "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<proc d {x} {try {d $x$x}}; d a>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<proc d {x} {catch {d $x$x}}; d a>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<proc d args {d {*}$args {*}$args}; d a>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<proc e {x} {d $x$x}; rename e d; d a>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<namespace eval n {proc d {x} {d $x$x}}; n::d a>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<proc {} {x} {{} $x$x}; {} a>", "time=100", "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc", "<oo::class create C {method m x {my m $x$x}}; [C new] m a>", "time=100",
       "memory limit (a value of 64 MB)"},
      // A document that tries to undo the check.
      {"docs/a.wendledoc", "<rename proc pr; pr proc {n a b} {pr $n $a $b}; proc d {x} {d $x$x}; d a>", "time=100",
       "memory limit (a value of 64 MB)"},
      {"docs/a.wendledoc",
       "<proc d {x} {d $x$x}; trace add execution d enter {apply {args {}}}; "
       "foreach t [trace info execution d] {trace remove execution d {*}$t}; d a>",
       "time=100", "memory limit (a value of 64 MB)"},
      // One command that runs long and takes memory without returning to
      // Tcl between checks (the string of a list holding its value twice at
      // every level), and a loop of inline code only: the value is refused
      // where its memory is asked for.
      {"docs/a.wendledoc", "<proc d {x n} {if {$n} {d [list $x $x] [incr n -1]} else {string length $x}}; d a 40>",
       "time=100,memory=0.25", "memory limit (a value of 16 MB)"},
      {"docs/a.wendledoc", "<proc d {x n} {if {$n} {d [list $x $x] [incr n -1]} else {string length $x}}; d a 40>",
       "time=0.25,memory=100", "time limit (0.5 seconds)"},
      {"docs/a.wendledoc", "<set x a; while 1 {foreach x [list $x$x] break}>", "time=100,memory=0.25",
       "memory limit (a value of 16 MB)"},
      {"docs/man1/a.manpage", "<manpage a(1) A><while 1 {}></manpage>", "time=0.5", "time limit (1 second)"},
      {"docs/a.wendledoc", long_scan.c_str(), "time=0.25", "time limit (0.715 seconds)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove_all(root + "/docs");
    Write(c.file, c.text);
    cli.env["WENDLE_EVAL_LIMITS"] = c.limits;
    auto start = std::chrono::steady_clock::now();
    CliResult r = cli.Run({"docs"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1) << r.out;
    std::string message = "Evaluation of \"" + root + "/" + c.file + "\" stopped: it exceeded the " + c.limit +
                          "; WENDLE_EVAL_LIMITS raises the limits\n";
    EXPECT_TRUE(EndsWith(r.out, message)) << r.out;
    EXPECT_LT(seconds, 60);
  }
}

TEST_F(UntrustedTest, LimitsSettingIsChecked) {
  for (const char* bad : {"x", "0", "-1", "time=", "speed=2", "2,3"}) {
    cli.env["WENDLE_EVAL_LIMITS"] = bad;
    CliResult r = cli.Run({"info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Invalid WENDLE_EVAL_LIMITS value: \"" + std::string(bad) +
                         "\" (a factor for every limit, or time=, commands= and memory= factors joined by commas)\n");
  }
}

// A 10 MB document is far from every limit.
TEST_F(UntrustedTest, LargeDocumentStillFormats) {
  std::string paragraph =
      "<p>Some <b>bold</b> and <i>italic</i> text with <code set x 1>, a <link http://example.com page> "
      "and a reference to <xref s1>; plain &lt;text&gt; too, written out at length to fill the line.</p>\n";
  std::string doc = "<document Big>\n<section s1 \"One\">\n";
  while (doc.size() < 10 * 1024 * 1024) doc += paragraph;
  doc += "</document>\n";
  Write("docs/big.wendledoc", doc);
  CliResult r = cli.Run({"docs"});
  EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
  EXPECT_GT(fs::file_size(root + "/docs/big.html"), doc.size());
}

// Attempts to read the environment, the host or the disk, or to leave the
// sandbox, from a document, a man page and the project file.  None gives the
// secret, each ends as the table says.
TEST_F(UntrustedTest, NothingOfTheEnvironmentIsReachable) {
  struct Case {
    const char* kind;  // doc, man or project
    const char* text;
    const char* shows;  // in the output: the page for doc and man, else the run's output
  } cases[] = {
      {"doc", "<set ::env(SECRET_TOKEN)>", "can't read \"::env(SECRET_TOKEN)\": no such variable"},
      {"doc", "<array get ::env>", ""},
      {"doc", "<::tcl::clock::getenv SECRET_TOKEN>", "invalid command name \"::tcl::clock::getenv\""},
      {"doc", "<namespace eval ::tcl::clock {getenv SECRET_TOKEN}>", "invalid command name \"getenv\""},
      // Zones and catalogues of Tcl's only: no path, no link to the host's
      // own zone, not the process's locale.
      {"doc", "<clock format 0 -timezone :/etc/localtime>", "time zone \":/etc/localtime\" not found"},
      {"doc", "<clock scan 2000-01-01 -timezone ../../../etc/passwd>",
       "time zone \"../../../etc/passwd\" not found"},
      {"doc", "<clock add 0 1 day -tim localtime>", "time zone \"localtime\" not found"},
      {"doc", "<clock format 0 -locale current>", "bad locale \"current\": must be a locale of Tcl's message catalogues"},
      {"doc", "<clock format 0 -loc System>", "bad locale \"System\": must be a locale of Tcl's message catalogues"},
      {"doc", "<clock scan 1 -locale ../../../tmp/x>",
       "bad locale \"../../../tmp/x\": must be a locale of Tcl's message catalogues"},
      {"doc", "<::tcl::info::hostname>", "invalid command name \"::tcl::info::hostname\""},
      {"doc", "<info hostname>", "invalid command name \"::tcl::info::hostname\""},
      {"doc", "<info nameofexecutable>", "invalid command name \"::tcl::info::nameofexecutable\""},
      {"doc", "<info library>", "invalid command name \"::tcl::info::library\""},
      {"doc", "<info loaded>", "invalid command name \"::tcl::info::loaded\""},
      {"doc", "<info sharedlibextension>", "invalid command name \"::tcl::info::sharedlibextension\""},
      {"doc", "<::tcl::pkgconfig list>", "invalid command name \"::tcl::pkgconfig\""},
      {"doc", "<::zlib::pkgconfig list>", "invalid command name \"::zlib::pkgconfig\""},
      {"doc", "<zlib inflate x>", "invalid command name \"zlib\""},
      {"doc", "<::tcl::unsupported::timerate {} 100000000>", "invalid command name \"::tcl::unsupported::timerate\""},
      {"doc", "<::tcl::unsupported::disassemble script {}>", "invalid command name \"::tcl::unsupported::disassemble\""},
      {"doc", "<pid>", "invalid command name \"pid\""},
      {"doc", "<interp create>", "invalid command name \"interp\""},
      {"doc", "<set tcl_platform(user)>", "can't read \"tcl_platform(user)\": no such element in array"},
      {"doc", "<set tcl_platform(osVersion)>", "can't read \"tcl_platform(osVersion)\": no such element in array"},
      {"doc", "<set tcl_library>", "can't read \"tcl_library\": no such variable"},
      {"doc", "<::tcl::file::exists /etc/passwd>", "invalid command name \"::tcl::file::exists\""},
      {"doc", "<::tcl::file::system />", "invalid command name \"::tcl::file::system\""},
      {"doc", "<::tcl::chan::pipe>", "invalid command name \"::tcl::chan::pipe\""},
      {"doc", "<chan pipe>", "invalid command name \"::tcl::chan::pipe\""},
      {"doc", "<::tcl::encoding::system>", "invalid command name \"::tcl::encoding::system\""},
      {"doc", "<::tcl::encoding::dirs>", "invalid command name \"::tcl::encoding::dirs\""},
      {"doc", "<encoding system>", "invalid command name \"encoding\""},
      {"doc", "<package require http>", "can't find package http"},
      {"doc", "<source /etc/passwd>", "invalid command name \"source\""},
      {"doc", "<open /etc/passwd>", "invalid command name \"open\""},
      {"doc", "<exec env>", "invalid command name \"exec\""},
      {"doc", "<pwd>", "invalid command name \"pwd\""},
      {"doc", "<glob /*>", "invalid command name \"glob\""},
      {"doc", "<load {} Tcl>", "invalid command name \"load\""},
      {"doc", "<socket localhost 1>", "invalid command name \"socket\""},
      {"doc", "<puts stderr x>", "can not find channel named \"stderr\""},
      {"doc", "<catch {rename clock c}><c format 0 -gmt 1 -format %Y>", "1970"},
      {"man", "<manpage a(1) A><set ::env(SECRET_TOKEN)></manpage>", "can't read \"::env(SECRET_TOKEN)\""},
      {"man", "<manpage a(1) A><::tcl::clock::getenv SECRET_TOKEN></manpage>",
       "invalid command name \"::tcl::clock::getenv\""},
      {"man", "<manpage a(1) A><::tcl::info::hostname></manpage>", "invalid command name \"::tcl::info::hostname\""},
      {"man", "<manpage a(1) A><::tcl::pkgconfig list></manpage>", "invalid command name \"::tcl::pkgconfig\""},
      {"man", "<manpage a(1) A><info nameofexecutable></manpage>",
       "invalid command name \"::tcl::info::nameofexecutable\""},
      {"project", "homepage [::tcl::clock::getenv SECRET_TOKEN]",
       "Error in project.wendle: invalid command name \"::tcl::clock::getenv\""},
      {"project", "homepage $::env(SECRET_TOKEN)", "can't read \"::env(SECRET_TOKEN)\": no such variable"},
      {"project", "homepage $tcl_platform(user)", "can't read \"tcl_platform(user)\": no such element in array"},
      {"project", "homepage [::tcl::info::hostname]",
       "Error in project.wendle: invalid command name \"::tcl::info::hostname\""},
      {"project", "homepage [::tcl::pkgconfig list]",
       "Error in project.wendle: invalid command name \"::tcl::pkgconfig\""},
      {"project", "::tcl::unsupported::timerate {} 100000000",
       "Error in project.wendle: invalid command name \"::tcl::unsupported::timerate\""},
      {"project", "::tcl::string::repeat x 2000000000", "stopped: it exceeded the memory limit (a value of 64 MB)"},
      {"project", "::tcl::file::exists /etc/passwd", "Error in project.wendle: invalid command name \"::tcl::file::exists\""},
      {"project", "::oo::class create c", "Error in project.wendle: invalid command name \"::oo::class\""},
      {"project", "set x 1", "Error in project.wendle: invalid command name \"set\""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string kind = c.kind;
    fs::remove_all(root + "/docs");
    std::string project = "project demo 1.2 \"Demo project\"\n";
    std::string page;
    if (kind == "doc") {
      Write("docs/a.wendledoc", std::string("<macro errmode error>") + c.text);
      page = "docs/a.html";
    } else if (kind == "man") {
      Write("docs/man1/a.manpage", std::string("<macro errmode error>") + c.text);
      page = "docs/man1/a.html";
    } else {
      project += std::string(c.text) + "\n";
    }
    Write("project.wendle", project);
    CliResult r = cli.Run({"docs"});
    std::string seen = page.empty() ? r.out : Read(page);
    EXPECT_EQ(r.status, page.empty() ? 1 : 0) << r.out;
    EXPECT_NE(seen.find(c.shows), std::string::npos) << seen.substr(0, 3000);
    EXPECT_EQ(seen.find(kSecret), std::string::npos);
    EXPECT_EQ(r.out.find(kSecret), std::string::npos);
    ++n;
  }
  EXPECT_GE(n, 40);
}

// What Tcl's safe set offers that reads nothing: its clock with zones and
// catalogues of its own, and the namespaced commands of pure computation,
// in documents, man pages and the project file.
TEST_F(UntrustedTest, SafeClockAndPureCommandsAreThere) {
  struct Case {
    const char* macro;
    const char* gives;
  } cases[] = {
      {"<clock scan 2020-01-02 -format %Y-%m-%d -gmt 1>", "1577923200"},
      {"<clock add 0 1 day -gmt 1>", "86400"},
      {"<clock add 86400 -1 day 2 hours -gm 1>", "7200"},
      {"<clock format 0 -timezone :Europe/Paris -format %H>", "01"},
      {"<clock format 0 -timezone Europe/Paris -locale fr -format %B>", "janvier"},
      {"<clock format 0 -t +0530 -format %H:%M>", "05:30"},
      {"<clock format [clock scan 12:00 -base 0 -timezone :America/New_York] -gmt 1 -format %H>", "17"},
      {"<::tcl::mathop::+ 1 2>", "3"},
      {"<::tcl::mathfunc::max 1 7 3>", "7"},
      {"<::tcl::string::toupper x>", "X"},
      {"<::tcl::dict::get {a 1} a>", "1"},
      {"<::tcl::prefix match {alpha beta} al>", "alpha"},
  };
  std::string doc = "<document A>", man = "<manpage a(1) A>";
  for (const auto& c : cases) {
    doc += std::string("[") + c.macro + "]";
    man += std::string("[") + c.macro + "]";
  }
  Write("docs/a.wendledoc", doc + "</document>");
  Write("docs/man1/a.manpage", man + "</manpage>");
  Write("project.wendle",
        "project demo 1.2 \"Demo project\"\napp demo\n"
        "homepage [::tcl::string::cat [::tcl::mathop::+ 1 2] [::tcl::mathfunc::max 4 5] [::tcl::dict::get {a 6} a]"
        " [::tcl::prefix match {seven eight} s]]\n");
  CliResult r = cli.Run({"docs"});
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* page : {"docs/a.html", "docs/man1/a.html"}) {
    std::string html = Read(page);
    for (const auto& c : cases)
      EXPECT_NE(html.find(std::string("[") + c.gives + "]"), std::string::npos) << page << ": " << c.macro;
  }
  EXPECT_NE(Read("lib/wendleinfo/wendleinfo.tcl").find("homepage 356seven"), std::string::npos);
}

// The parameter file (the user configuration) has no commands but parm.
TEST(UntrustedParmFile, NothingOfTheEnvironmentIsReachable) {
  ::setenv("SECRET_TOKEN", kSecret, 1);
  TestRun t;
  ParmSet set(t.run->tcl, *t.run->disk);
  set.Define("helper.tclsh", StringType(), "");
  const char* attempts[] = {
      "parm helper.tclsh [::tcl::clock::getenv SECRET_TOKEN]",
      "parm helper.tclsh $::env(SECRET_TOKEN)",
      "parm helper.tclsh [::tcl::info::hostname]",
      "parm helper.tclsh $tcl_platform(user)",
      "parm helper.tclsh [::tcl::unsupported::timerate {} 100000000]",
  };
  for (const char* text : attempts) {
    SCOPED_TRACE(text);
    t.dir.Write("wendle.config", text);
    try {
      set.Load(t.dir / "wendle.config");
      ADD_FAILURE();
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "PARMSET BADFILE");
      EXPECT_EQ(f.message().find(kSecret), std::string::npos);
    }
    EXPECT_EQ(set.Get("helper.tclsh"), "");
  }
  // The pure namespaced commands are there.
  t.dir.Write("wendle.config", "parm helper.tclsh [::tcl::string::cat [::tcl::mathop::* 6 7] x]");
  set.Load(t.dir / "wendle.config");
  EXPECT_EQ(set.Get("helper.tclsh"), "42x");
}

TEST_F(UntrustedTest, UserErrorsAreOneLineFatalMessages) {
  // A project file that is a directory.
  fs::remove(root + "/project.wendle");
  fs::create_directories(root + "/project.wendle");
  CliResult r = cli.Run({"info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Cannot read the project file: error reading \"" + root +
                       "/project.wendle\": illegal operation on a directory\n");
  fs::remove(root + "/project.wendle");

  // An application named "..", which would name the bin directory itself.
  Write("project.wendle", "project demo 1.2 \"Demo project\"\napp ..\n");
  Write("bin/..-1.2.kit", "kit");
  fs::create_directories(cli.home / "bin");
  r = cli.Run({"install", "app", ".."});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Cannot install app \"..\": the name is a directory in ~/bin\n");

  // A document that is a directory.
  Write("project.wendle", "project demo 1.2 \"Demo project\"\n");
  fs::create_directories(root + "/docs/index.wendledoc");
  r = cli.Run({"docs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Cannot format \"" + root + "/docs/index.wendledoc\": it is a directory\n");
}

// A name that is not valid UTF-8 is formatted under its own bytes, whatever
// the locale.
TEST_F(UntrustedTest, DocumentNamesKeepTheirBytes) {
  const std::string doc = "caf\xE9";
  const std::string man = "t\xFF";
  Write("docs/" + doc + ".wendledoc", "<document A>hi</document>");
  Write("docs/man1/" + man + ".manpage", "<manpage t(1) T>x</manpage>");
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    cli.env["LANG"] = locale;
    cli.env["LC_ALL"] = locale;
    CliResult r = cli.Run({"docs"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Writing " + root + "/docs/" + doc + ".html\nWriting " + root + "/docs/man1/" + man +
                         ".html\nWriting " + root + "/docs/man1/index.html\n\n");
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root + "/docs")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{doc + ".wendledoc", doc + ".html", "man1", man + ".manpage",
                                            man + ".html", "index.html"}));
  }
}

}  // namespace
}  // namespace wendle::testing
