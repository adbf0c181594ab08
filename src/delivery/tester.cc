#include "delivery/tester.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <cmath>
#include <ctime>
#include <deque>
#include <cerrno>
#include <filesystem>
#include <set>

#include "support/failure.h"
#include "support/files.h"
#include "support/process.h"
#include "support/tcl.h"

namespace fs = std::filesystem;

namespace wendle::tester {

namespace {

constexpr const char* kMainScript = "all_tests.test";
constexpr size_t kLabelWidth = 15;
const std::string kFailedOpen = "==== ";
const std::string kFailedClose = " FAILED";

enum class Mode { kRealtime, kVerbose, kQuiet };

bool Contains(const Words& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

Mode ParseMode(const std::string& mode) {
  if (mode == "realtime") return Mode::kRealtime;
  if (mode == "verbose") return Mode::kVerbose;
  if (mode == "quiet") return Mode::kQuiet;
  Fatal("Unknown test mode: \"" + mode + "\"");
}

// Children find the project's packages through TCLLIBPATH; it stays set for
// every later child of the d.ctx.
void SetLibPath(const Delivery& d) { d.ctx.environ["TCLLIBPATH"] = d.project.LibPath(); }

std::string DirName(const std::string& path) { return fs::path(path).parent_path().string(); }

std::string StripNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Where the last -outfile option sends tcltest's report: "" for standard
// output, "stderr" for standard error, else the file, which tcltest takes
// from its -tmpdir as set before that option (itself taken from dir).
std::string OutFile(const Words& options, const std::string& dir) {
  std::string file, tmpdir, file_tmpdir;
  for (size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] == "-tmpdir") tmpdir = options[i + 1];
    if (options[i] == "-outfile") {
      file = options[i + 1];
      file_tmpdir = tmpdir;
    }
  }
  if (file.empty() || file == "stdout") return "";
  if (file == "stderr") return file;
  return (fs::path(dir) / file_tmpdir / file).string();
}

// The size of a regular file; 0 when there is none.
size_t FileSize(const Disk& disk, const std::string& path) {
  FileInfo info;
  if (path.empty() || disk.Stat(path, true, info) != 0 || info.kind != FileInfo::kRegular) return 0;
  return static_cast<size_t>(info.size);
}

// tcltest's -verbose value as the list of level names it stands for
// ("bps" is body, pass and skip).
Words VerboseLevels(const std::string& value) {
  static const std::map<char, std::string> letters = {{'l', "list"}, {'p', "pass"}, {'b', "body"},
                                                       {'s', "skip"}, {'t', "start"}, {'e', "error"},
                                                       {'m', "msec"}, {'u', "usec"}};
  static const std::set<std::string> names = {"list", "pass", "body", "skip", "start", "error", "line", "msec", "usec"};
  Words words;
  try {
    words = tcl::ListSplit(value);
  } catch (const Failure&) {
    return {};
  }
  if (words.size() == 1 && !names.count(words[0])) {
    Words expanded;
    for (char c : words[0]) {
      auto it = letters.find(c);
      if (it != letters.end()) expanded.push_back(it->second);
    }
    return expanded;
  }
  Words valid;
  for (const auto& w : words)
    if (names.count(w)) valid.push_back(w);
  return valid;
}

// The value after the last occurrence of option in words; false when none.
bool LastValue(const Words& words, const std::string& option, std::string* value) {
  bool found = false;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == option) {
      *value = words[i + 1];
      found = true;
    }
  }
  return found;
}

// How one kind of run starts its children: the program, the environment and
// what the report needs.
struct Launch {
  std::string program;
  Environ env;
  /// The -verbose levels the user sees; the report's other lines are
  /// taken out of what is shown.  Empty when no report is made.
  Words shown;
  bool report = false;
  std::chrono::milliseconds timeout{0};
  bool own_group = false;
  /// Added to the suite names: the application the tests ran on.
  std::string suffix;
};

// The path with its links resolved; as it is where that cannot be done.
std::string RealPath(const Disk& disk, const std::string& path) {
  std::string real;
  return disk.RealPath(path, real) == 0 ? real : path;
}

// The package index that a test run of a built application finds first on
// its package path: it mounts the application's archive and puts its lib/
// in front.  Each interpreter of the run (and of the processes tcltest
// starts for each test file) reads it when it first looks for a package.
std::string AppIndex(const std::string& product) {
  std::string file = tcl::QuoteElement(product);
  return "# Written by wendle for a test run with WENDLE_TEST_APP: the packages of\n"
         "# the application as built come first, those of the sources not at all.\n"
         "if {![info exists ::wendle_testapp]} {\n"
         "    if {![file isdirectory " + file + "]} {\n"
         "        if {[info commands ::wendle::mount] eq \"\"} {\n"
         "            error \"this interpreter cannot mount \\\"" + product + "\\\": it is not a wendle basekit\"\n"
         "        }\n"
         "        ::wendle::mount " + file + "\n"
         "    }\n"
         "    set ::wendle_testapp [file join " + file + " lib]\n"
         "    set ::auto_path [linsert $::auto_path 0 $::wendle_testapp]\n"
         "}\n";
}

// The built file of settings.app for this platform and the basekit that runs
// its tests; FATAL where either is missing.
std::pair<std::string, std::string> BuiltApp(const Delivery& d, const Settings& settings) {
  Project& project = d.project;
  const std::string& app = settings.app;
  bool exe = project.AppExeType(app) == "exe";
  std::string product = project.Root({"bin", project.AppExeName(app, exe ? d.ctx.tcl.PlatformId() : "tcl")});
  if (!IsFile(*d.ctx.disk, product))
    Fatal("WENDLE_TEST_APP: " + app + " has not been built: there is no " + product + " (run 'wendle build app " +
          app + "' first).");
  std::string basekit = d.env.PathTo(project.AppGui(app) ? "basekit.tk" : "basekit.tcl");
  if (basekit.empty()) Fatal("WENDLE_TEST_APP: no basekit found to run the tests of " + app + ".");
  return {product, basekit};
}

Launch MakeLaunch(const Delivery& d, const Settings& settings, const Words& options) {
  SetLibPath(d);
  Launch launch;
  launch.env = d.ctx.environ;
  launch.program = d.env.PathTo("tclsh");
  if (!settings.app.empty()) {
    Project& project = d.project;
    const std::string& app = settings.app;
    auto [product, basekit] = BuiltApp(d, settings);
    launch.program = basekit;
    std::string dir = project.WendleDir({"testapp"});
    WriteFile(project.Scope(), dir + "/pkgIndex.tcl", AppIndex(RealPath(*d.ctx.disk, product)));
    launch.env["TCLLIBPATH"] = tcl::ListQuote({dir});
    launch.suffix = " (" + app + ")";
  }
  if (!settings.junit.empty()) {
    // tcltest's command line overrides TCLTEST_OPTIONS: a -verbose there is
    // the user's, shown whole, and the report takes what it prints.
    std::string given;
    if (LastValue(options, "-verbose", &given)) {
      launch.shown = {"list", "pass", "body", "skip", "start", "error", "line", "msec", "usec"};
    } else {
      std::string env_options = d.ctx.GetEnv("TCLTEST_OPTIONS");
      Words env_words;
      try {
        env_words = tcl::ListSplit(env_options);
      } catch (const Failure&) {
      }
      launch.shown = LastValue(env_words, "-verbose", &given) ? VerboseLevels(given) : Words{"body", "error"};
      Words levels = launch.shown;
      for (const auto& level : Split(junit::kLevels, ' '))
        if (!Contains(levels, level)) levels.push_back(level);
      launch.env["TCLTEST_OPTIONS"] =
          (env_options.empty() ? "" : env_options + " ") + "-verbose " + tcl::QuoteElement(Join(levels, " "));
    }
    launch.report = true;
  }
  launch.timeout = settings.timeout;
  // A group of their own lets a time limit or a signal end the tests with
  // everything they started.  A plain run from a terminal keeps them in
  // ours, so that a test may still read the terminal (a background group
  // would be stopped for it), and the terminal's Ctrl-C reaches them all.
  launch.own_group = settings.timeout.count() > 0 || settings.jobs > 1 || !::isatty(STDIN_FILENO);
  return launch;
}

ProcessSpec Spec(const Launch& launch, const std::string& test_file, const Words& options) {
  ProcessSpec spec;
  spec.argv = {launch.program, test_file};
  spec.argv.insert(spec.argv.end(), options.begin(), options.end());
  spec.cwd = DirName(test_file);
  spec.env = &launch.env;
  spec.time_limit = launch.timeout;
  spec.own_group = launch.own_group;
  return spec;
}

std::string Timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The test files of a target's directory, for telling which one a test ran in.
Words TestFiles(const Disk& disk, const std::string& dir) {
  Words all, names;
  disk.List(dir, all);  // a listing that fails names no file: the report keeps its own names
  for (const auto& name : all)
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".test") == 0) names.push_back(name);
  return names;
}

// The report of one target's run.
junit::Suite MakeSuite(const Delivery& d, const Launch& launch, const std::string& test_file, const std::string& raw,
                       double seconds, const std::string& timestamp) {
  junit::Suite suite;
  std::string dir = DirName(test_file);
  suite.name = fs::path(dir).filename().string() + launch.suffix;
  suite.script = fs::path(test_file).filename().string();
  suite.dir = fs::path(dir).lexically_relative(d.project.Root()).string();
  suite.seconds = seconds;
  suite.timestamp = timestamp;
  suite.cases = junit::Parse(raw, TestFiles(*d.ctx.disk, dir), suite.script);
  suite.output = launch.report ? junit::Strip(raw, launch.shown) : raw;
  return suite;
}

// A target that did not give a verdict: an error case of its own.
void AddError(junit::Suite& suite, const std::string& message) {
  junit::Case c;
  c.name = suite.script;
  c.file = suite.script;
  c.seconds = suite.seconds;
  c.outcome = junit::Case::Outcome::kError;
  c.message = message;
  c.detail = suite.output;
  suite.cases.push_back(c);
}

void WriteReport(const Delivery& d, const Settings& settings) {
  if (settings.junit.empty()) return;
  std::string dir = DirName(settings.junit);
  WriteBinary(WriteScope(dir, *d.ctx.disk), settings.junit, junit::Xml(d.project.Name(), *settings.suites));
}

// Runs body, then writes the report, also when body fails.
template <class F>
auto Reporting(const Delivery& d, const Settings& settings, F body) -> decltype(body()) {
  try {
    auto result = body();
    WriteReport(d, settings);
    return result;
  } catch (...) {
    WriteReport(d, settings);
    throw;
  }
}

std::string TimeoutLine(const std::string& target, const ProcessResult& result) {
  return "Test target " + target + " was stopped: it ran longer than the time limit of " +
         FailureReason(result).substr(std::string("child timed out after ").size()) + " (WENDLE_TEST_TIMEOUT).";
}

std::string SelfRunLine(const std::string& target, const std::string& script, const std::string& pattern) {
  return "Test target " + target + " not started: " + script + " calls runAllTests, which would run it again (-file " +
         tcl::QuoteElement(pattern) + " takes it, no -notfile leaves it out).";
}

// Hands on the child's output line by line without the report's own lines.
class LineFilter {
 public:
  LineFilter(const Delivery& d, const Words& shown) : d_(d), shown_(shown) {}
  void Add(const std::string& chunk) {
    pending_ += chunk;
    size_t end = pending_.rfind('\n');
    if (end == std::string::npos) return;
    Emit(pending_.substr(0, end + 1));
    pending_.erase(0, end + 1);
  }
  void Finish() {
    Emit(pending_);
    pending_.clear();
  }

 private:
  void Emit(const std::string& text) {
    std::string shown = junit::Strip(text, shown_);
    if (shown.empty()) return;
    d_.ctx.out << shown;
    d_.ctx.out.flush();
  }
  const Delivery& d_;
  Words shown_;
  std::string pending_;
};

// Runs one test script with the child's output streamed to ours as it comes;
// true when the output reports no failure.
bool RunRealtime(const Delivery& d, const Launch& launch, const Settings& settings, const std::string& test_file,
                 const Words& options) {
  std::string dir = DirName(test_file);
  std::string target = fs::path(dir).filename().string();
  std::string script = fs::path(test_file).filename().string();
  if (script == kMainScript) {
    std::string pattern = SelfRun(test_file, options, *d.ctx.disk);
    if (!pattern.empty()) {
      d.ctx.out << SelfRunLine(target, script, pattern) << "\n";
      if (launch.report) {
        junit::Suite suite = MakeSuite(d, launch, test_file, "", 0, Timestamp());
        AddError(suite, SelfRunLine(target, script, pattern));
        settings.suites->push_back(suite);
      }
      return false;
    }
  }
  ProcessSpec spec = Spec(launch, test_file, options);
  spec.streams = Streams::kStream;
  LineFilter filter(d, launch.shown);
  if (launch.report) {
    spec.on_output = [&filter](const std::string& chunk) { filter.Add(chunk); };
  } else {
    spec.on_output = [&d](const std::string& chunk) {
      d.ctx.out << chunk;
      d.ctx.out.flush();
    };
  }
  std::string outfile = OutFile(options, spec.cwd);
  // A report on standard error is passed on as it comes and read for the verdict.
  if (outfile == "stderr") {
    spec.on_error = [](const std::string& chunk) {
      std::cerr << chunk;
      std::cerr.flush();
    };
  }
  size_t outfile_size = outfile == "stderr" ? 0 : FileSize(*d.ctx.disk, outfile);
  std::string timestamp = Timestamp();
  auto start = std::chrono::steady_clock::now();
  ProcessResult result = d.processes.Run(spec);
  filter.Finish();
  junit::Suite suite;
  if (launch.report) suite = MakeSuite(d, launch, test_file, result.out, Since(start), timestamp);
  if (result.timed_out) {
    d.ctx.out << TimeoutLine(target, result) << "\n";
    if (launch.report) {
      AddError(suite, TimeoutLine(target, result));
      settings.suites->push_back(suite);
    }
    return false;
  }
  // Standard error, where it is read at all, holds tcltest's report.
  std::string reason = result.ok() ? "" : FailureReason(result);
  if (!reason.empty()) {
    if (launch.report) {
      AddError(suite, reason);
      settings.suites->push_back(suite);
    }
    Fatal("Error running tests: " + reason);
  }
  // The output has been shown as it came; it only decides the verdict now.
  // tcltest's -outfile appends the report to a file, relative to the test's
  // directory, so the verdict is in what this run added there.
  std::string report = junit::Strip(result.out, launch.report ? launch.shown : Words{});
  if (!launch.report) report = result.out;
  if (outfile == "stderr") {
    report = result.err;
  } else if (!outfile.empty()) {
    size_t size = FileSize(*d.ctx.disk, outfile);
    report = size > outfile_size ? ReadBinary(outfile, *d.ctx.disk).substr(outfile_size) : "";
  }
  if (launch.report && !outfile.empty()) {
    suite.cases = junit::Parse(report, TestFiles(*d.ctx.disk, dir), script);
  }
  Summary summary = Summarize("", report, script);
  if (!summary.fault.empty()) {
    if (launch.report) {
      AddError(suite, summary.fault);
      settings.suites->push_back(suite);
    }
    Fatal("Error running tests: " + summary.fault);
  }
  if (launch.report) {
    if (!summary.file_error.empty()) AddError(suite, summary.file_error);
    settings.suites->push_back(suite);
  }
  return summary.passed && summary.file_error.empty();
}

[[noreturn]] void TargetFailed(const std::string& target, const std::string& output, const std::string& reason) {
  std::string report = output.empty() ? reason : output + "\n" + reason;
  Fatal("Error running tests for: " + target + "\n--> " + report +
        "\n\nUse 'wendle -verbose test' or 'wendle test " + target + "'\nto see the details.");
}

// One target of a collecting run: started ahead when targets run side by side.
struct Pending {
  std::string dir;
  std::string self_run;  // the pattern by which its main script would run itself
  std::unique_ptr<Running> child;
  std::string timestamp;
  std::chrono::steady_clock::time_point start;
};

void StartTarget(const Delivery& d, const Launch& launch, Pending& p) {
  p.self_run = SelfRun(p.dir + "/" + kMainScript, {}, *d.ctx.disk);
  if (!p.self_run.empty()) return;
  ProcessSpec spec = Spec(launch, p.dir + "/" + kMainScript, {});
  spec.cwd = p.dir;
  spec.streams = Streams::kMerged;
  p.timestamp = Timestamp();
  p.start = std::chrono::steady_clock::now();
  p.child = d.processes.Start(spec);
}

// Collects one started target and prints what the sequential run prints for
// it; returns the verdict.
bool FinishTarget(const Delivery& d, const Launch& launch, const Settings& settings, Pending& p, Mode mode) {
  std::string target = fs::path(p.dir).filename().string();
  const std::string test_file = p.dir + "/" + kMainScript;
  if (!p.self_run.empty()) {
    std::string line = SelfRunLine(target, kMainScript, p.self_run);
    d.ctx.out << line << "\n";
    if (launch.report) {
      junit::Suite suite = MakeSuite(d, launch, test_file, "", 0, Timestamp());
      AddError(suite, line);
      settings.suites->push_back(suite);
    }
    return false;
  }
  ProcessResult result = p.child->Wait();
  p.child.reset();
  junit::Suite suite;
  if (launch.report) suite = MakeSuite(d, launch, test_file, result.out, Since(p.start), p.timestamp);
  std::string raw = StripNewline(result.out);
  std::string output = launch.report ? StripNewline(junit::Strip(result.out, launch.shown)) : raw;
  auto error = [&](const std::string& message) {
    if (!launch.report) return;
    AddError(suite, message);
    settings.suites->push_back(suite);
  };
  if (result.timed_out) {
    if (mode == Mode::kVerbose && !output.empty()) d.ctx.out << output << "\n";
    d.ctx.out << TimeoutLine(target, result) << "\n";
    error(TimeoutLine(target, result));
    return false;
  }
  if (!result.ok()) {
    d.ctx.out << "\n";
    error(FailureReason(result));
    TargetFailed(target, output, FailureReason(result));
  }
  Summary summary = Summarize(target, output);
  if (!summary.file_error.empty()) {
    error(summary.file_error);
    Fatal(summary.file_error);
  }
  if (!summary.fault.empty()) {
    d.ctx.out << "\n";
    error(summary.fault);
    TargetFailed(target, output, summary.fault);
  }
  if (mode == Mode::kVerbose) {
    d.ctx.out << output << "\n";
  } else {
    d.ctx.out << Join(summary.lines, "\n") << "\n";
  }
  if (launch.report) settings.suites->push_back(suite);
  return summary.passed;
}

// Runs every target's main script with its output collected, up to
// settings.jobs at once, printing each target's lines in turn as one at a
// time would; a failure ends the targets still running.
bool RunCollecting(const Delivery& d, const Launch& launch, const Settings& settings, Mode mode) {
  Words dirs = Targets(d);
  std::deque<Pending> running;
  size_t next = 0;
  bool passed = true;
  auto fill = [&] {
    while (next < dirs.size() && running.size() < std::max<size_t>(settings.jobs, 1)) {
      running.push_back(Pending{dirs[next++], "", nullptr, "", {}});
      StartTarget(d, launch, running.back());
    }
  };
  try {
    fill();
    while (!running.empty()) {
      bool ok = FinishTarget(d, launch, settings, running.front(), mode);
      passed = passed && ok;
      running.pop_front();
      fill();
    }
  } catch (...) {
    for (auto& p : running)
      if (p.child) p.child->Stop();
    throw;
  }
  return passed;
}

std::string LastWord(const std::string& line) {
  size_t end = line.find_last_not_of(" \t\n\r\v\f");
  if (end == std::string::npos) return "";
  size_t start = line.find_last_of(" \t\n\r\v\f", end);
  start = start == std::string::npos ? 0 : start + 1;
  return line.substr(start, end - start + 1);
}

// A count of failures reads as "none" only when it is a number equal to 0.
bool IsZero(const std::string& count) {
  if (count.empty()) return false;
  size_t i = count[0] == '+' || count[0] == '-' ? 1 : 0;
  if (i == count.size()) return false;
  for (; i < count.size(); ++i) {
    if (count[i] != '0') return false;
  }
  return true;
}

}  // namespace

Words Targets(const Delivery& d) {
  // The directory's own listing order, unsorted; dot-names are not targets.
  Words dirs;
  const std::string test = d.project.Root({"test"});
  Words names;
  // No test directory means no targets; one that cannot be read is an error,
  // or a release would go on without its tests.
  int err = d.ctx.disk->List(test, names);
  if (err && err != ENOENT && err != ENOTDIR) RaisePosix(err, "couldn't read directory \"" + test + "\": ");
  for (const auto& name : names) {
    std::string path = test + "/" + name;
    if (!StartsWith(name, ".") && IsDirectory(*d.ctx.disk, path)) dirs.push_back(path);
  }
  return dirs;
}

Summary Summarize(const std::string& target, const std::string& output, const std::string& script) {
  Summary summary;
  std::string prefix = script + ":";
  std::string failures = "0";
  // Each failed test ends with "==== <name> FAILED" (and a verbose report
  // begins with "==== <name> <description> FAILED"): its name is the first word.
  std::set<std::string> failed;
  for (const std::string& line : Split(output, '\n')) {
    if (StartsWith(line, "Test file error:")) {
      if (summary.file_error.empty()) summary.file_error = line;
      continue;
    }
    if (StartsWith(line, kFailedOpen) && line.size() > kFailedOpen.size() + kFailedClose.size() &&
        line.compare(line.size() - kFailedClose.size(), kFailedClose.size(), kFailedClose) == 0) {
      std::string rest = line.substr(kFailedOpen.size());
      failed.insert(rest.substr(0, rest.find(' ')));
      continue;
    }
    if (!StartsWith(line, prefix)) continue;
    failures = LastWord(line);
    summary.lines.push_back(PadRight(target + ":", kLabelWidth) + line.substr(prefix.size()));
  }
  summary.passed = IsZero(failures);
  if (summary.lines.empty()) {
    summary.fault = "no tcltest summary was printed; ::tcltest::cleanupTests may be missing";
  } else if (summary.passed && !failed.empty()) {
    std::string count = std::to_string(failed.size());
    summary.fault = "tcltest reported " + count + (failed.size() == 1 ? " failed test" : " failed tests") +
                    " that its summary does not count; ::tcltest::cleanupTests may be missing in a test file";
  }
  return summary;
}

bool RunAll(const Delivery& d, const std::string& mode_word, const Settings& settings) {
  Mode mode = ParseMode(mode_word);
  Launch launch = MakeLaunch(d, settings, {});
  return Reporting(d, settings, [&] {
    if (mode != Mode::kRealtime) return RunCollecting(d, launch, settings, mode);
    // Streamed output cannot wait for its turn: one target at a time.
    bool passed = true;
    for (const std::string& dir : Targets(d)) {
      bool ok = RunRealtime(d, launch, settings, dir + "/" + kMainScript, {});
      passed = passed && ok;
    }
    return passed;
  });
}

bool RunTest(const Delivery& d, const std::string& target, const std::string& module, const Words& options,
             const Settings& settings) {
  std::string name = module.empty() ? "all_tests" : module;
  std::string test_file = d.project.Root({"test", target, name + ".test"});
  if (!IsFile(*d.ctx.disk, test_file)) Fatal("Cannot find '" + name + ".test'.");
  Launch launch = MakeLaunch(d, settings, options);
  return Reporting(d, settings, [&] { return RunRealtime(d, launch, settings, test_file, options); });
}

namespace {

// The words of a Tcl command line as written: braced and quoted words whole,
// brackets kept with what they enclose.  Enough to read option values.
Words RoughWords(const std::string& line) {
  Words words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size() || line[i] == ';') break;
    std::string word;
    if (line[i] == '{' || line[i] == '"') {
      char open = line[i], close = open == '{' ? '}' : '"';
      int depth = 0;
      size_t j = i;
      for (; j < line.size(); ++j) {
        if (line[j] == '\\') {
          ++j;
          continue;
        }
        if (open == '{' && line[j] == '{') ++depth;
        else if (line[j] == close && (open == '"' ? j > i : --depth == 0)) break;
      }
      word = line.substr(i + 1, std::min(j, line.size()) - i - 1);
      i = j + 1;
    } else {
      int brackets = 0;
      size_t j = i;
      for (; j < line.size(); ++j) {
        char c = line[j];
        if (c == '\\') {
          ++j;
          continue;
        }
        if (c == '[') ++brackets;
        if (c == ']' && brackets > 0) --brackets;
        if (brackets == 0 && (std::isspace(static_cast<unsigned char>(c)) || c == ';')) break;
      }
      word = line.substr(i, j - i);
      i = j;
    }
    words.push_back(word);
  }
  return words;
}

// The patterns of a -file or -notfile value; none for one that is no list.
Words Patterns(const std::string& value) {
  try {
    return tcl::ListSplit(value);
  } catch (const Failure&) {
    return {};
  }
}

}  // namespace

std::string SelfRun(const std::string& path, const Words& options, const Disk& disk) {
  std::string text;
  try {
    text = ReadFile(path, disk);
  } catch (const Failure&) {
    return "";  // the run itself will say what is wrong with it
  }
  if (text.find("runAllTests") == std::string::npos) return "";
  // Logical lines: backslash-newline joins.
  std::string joined;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      joined += ' ';
      ++i;
      while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
      continue;
    }
    joined += text[i];
  }
  Words files = {"*.test"}, notfiles = {"l.*.test"};
  std::string value;
  if (LastValue(options, "-file", &value)) files = Patterns(value);
  if (LastValue(options, "-notfile", &value)) notfiles = Patterns(value);
  bool calls = false;
  for (const std::string& raw : Split(joined, '\n')) {
    std::string line = Tighten(raw);
    if (line.empty() || line[0] == '#') continue;
    Words words = RoughWords(line);
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string& w = words[i];
      std::string tail = w.substr(w.rfind(':') == std::string::npos ? 0 : w.rfind(':') + 1);
      bool has_next = i + 1 < words.size();
      if (tail == "runAllTests") calls = true;
      if (!has_next) continue;
      // A test directory other than its own: what runs there is not known here.
      if (w == "-testdir" && words[i + 1].find("info script") == std::string::npos) return "";
      if (w == "-file" || tail == "matchFiles") files = Patterns(words[i + 1]);
      if (w == "-notfile" || tail == "skipFiles") notfiles = Patterns(words[i + 1]);
    }
  }
  if (!calls) return "";
  std::string name = fs::path(path).filename().string();
  for (const auto& p : notfiles)
    if (tcl::StringMatch(p, name)) return "";
  for (const auto& p : files)
    if (tcl::StringMatch(p, name)) return p;
  return "";
}

void CheckApp(const Delivery& d, const Settings& settings) {
  if (!settings.app.empty()) BuiltApp(d, settings);
}

Settings ReadSettings(const Delivery& d) {
  Settings s;
  auto number = [](const std::string& text, bool whole) {
    // Digits, and for seconds one decimal point among them.
    if (text.empty() || text.size() > 12) return -1.0;
    size_t dots = 0;
    for (char c : text) {
      if (c == '.') ++dots;
      else if (c < '0' || c > '9') return -1.0;
    }
    if (dots > (whole ? 0 : 1) || text == ".") return -1.0;
    return std::strtod(text.c_str(), nullptr);
  };
  std::string v = d.ctx.GetEnv("WENDLE_TEST_TIMEOUT");
  if (!v.empty()) {
    double seconds = number(v, false);
    if (!(seconds > 0) || std::llround(seconds * 1000) < 1)
      Fatal("WENDLE_TEST_TIMEOUT must be a number of seconds greater than 0, not \"" + v + "\".");
    s.timeout = std::chrono::milliseconds(std::llround(seconds * 1000));
  }
  v = d.ctx.GetEnv("WENDLE_TEST_JOBS");
  if (!v.empty()) {
    double jobs = number(v, true);
    if (jobs < 1 || jobs > 1024) Fatal("WENDLE_TEST_JOBS must be a whole number from 1 to 1024, not \"" + v + "\".");
    s.jobs = static_cast<size_t>(jobs);
  }
  v = d.ctx.GetEnv("WENDLE_TEST_APP");
  if (!v.empty()) {
    if (!Contains(d.project.AppNames(), v)) {
      std::string apps = d.project.AppNames().empty() ? "none" : Join(d.project.AppNames(), ", ");
      Fatal("WENDLE_TEST_APP: \"" + v + "\" is not an application of project.wendle (it defines: " + apps + ").");
    }
    s.app = v;
  }
  v = d.ctx.GetEnv("WENDLE_TEST_JUNIT");
  if (!v.empty()) {
    std::string path = d.ctx.Normalize(v, d.ctx.cwd);
    if (IsDirectory(*d.ctx.disk, path)) Fatal("WENDLE_TEST_JUNIT names a directory, not a file: " + path);
    s.junit = path;
  }
  return s;
}

}  // namespace wendle::tester
