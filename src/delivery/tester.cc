#include "delivery/tester.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "support/failure.h"
#include "support/files.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace wendle::tester {

namespace {

constexpr const char* kMainScript = "all_tests.test";
constexpr size_t kLabelWidth = 15;
const std::string kFailedOpen = "==== ";
const std::string kFailedClose = " FAILED";

enum class Mode { kRealtime, kVerbose, kQuiet };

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
size_t FileSize(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) return 0;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(size);
}

// Runs one test script with the child's output streamed to ours as it comes;
// true when the output reports no failure.
bool RunRealtime(const Delivery& d, const std::string& test_file, const Words& options) {
  SetLibPath(d);
  ProcessSpec spec;
  spec.argv = {d.env.PathTo("tclsh"), test_file};
  spec.argv.insert(spec.argv.end(), options.begin(), options.end());
  spec.cwd = DirName(test_file);
  spec.env = &d.ctx.environ;
  spec.streams = Streams::kStream;
  spec.on_output = [&d](const std::string& chunk) {
    d.ctx.out << chunk;
    d.ctx.out.flush();
  };
  std::string outfile = OutFile(options, spec.cwd);
  size_t outfile_size = outfile == "stderr" ? 0 : FileSize(outfile);
  ProcessResult result = d.processes.Run(spec);
  std::string reason = FailureReason(result);
  if (!reason.empty()) Fatal("Error running tests: " + reason);
  // The output has been shown as it came; it only decides the verdict now.
  // tcltest's -outfile appends the report to a file, relative to the test's
  // directory, so the verdict is in what this run added there.
  std::string report = result.out;
  // A report on standard error went to the user unread: no verdict.
  if (outfile == "stderr") return true;
  if (!outfile.empty()) {
    size_t size = FileSize(outfile);
    report = size > outfile_size ? ReadBinary(outfile).substr(outfile_size) : "";
  }
  Summary summary = Summarize("", report, fs::path(test_file).filename().string());
  if (!summary.fault.empty()) Fatal("Error running tests: " + summary.fault);
  return summary.passed && summary.file_error.empty();
}

[[noreturn]] void TargetFailed(const std::string& target, const std::string& output, const std::string& reason) {
  std::string report = output.empty() ? reason : output + "\n" + reason;
  Fatal("Error running tests for: " + target + "\n--> " + report +
        "\n\nUse 'wendle -verbose test' or 'wendle test " + target + "'\nto see the details.");
}

// Runs one target's main script with its output collected; returns the verdict.
bool RunTarget(const Delivery& d, const std::string& target_dir, Mode mode) {
  SetLibPath(d);
  std::string target = fs::path(target_dir).filename().string();
  ProcessSpec spec;
  spec.argv = {d.env.PathTo("tclsh"), target_dir + "/" + kMainScript};
  spec.cwd = target_dir;
  spec.env = &d.ctx.environ;
  spec.streams = Streams::kMerged;
  ProcessResult result = d.processes.Run(spec);
  std::string output = StripNewline(result.out);
  if (!result.ok()) {
    d.ctx.out << "\n";
    TargetFailed(target, output, FailureReason(result));
  }
  Summary summary = Summarize(target, output);
  if (!summary.file_error.empty()) Fatal(summary.file_error);
  if (!summary.fault.empty()) {
    d.ctx.out << "\n";
    TargetFailed(target, output, summary.fault);
  }
  if (mode == Mode::kVerbose) {
    d.ctx.out << output << "\n";
  } else {
    d.ctx.out << Join(summary.lines, "\n") << "\n";
  }
  return summary.passed;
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
  std::error_code ec;
  for (fs::directory_iterator it(test, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code dir_ec;
    if (!StartsWith(name, ".") && it->is_directory(dir_ec)) dirs.push_back(it->path().string());
  }
  // No test directory means no targets; one that cannot be read is an error,
  // or a release would go on without its tests.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    RaisePosix(ec.value(), "couldn't read directory \"" + test + "\": ");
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

bool RunAll(const Delivery& d, const std::string& mode_word) {
  Mode mode = ParseMode(mode_word);
  bool passed = true;
  for (const std::string& dir : Targets(d)) {
    bool ok = mode == Mode::kRealtime ? RunRealtime(d, dir + "/" + kMainScript, {}) : RunTarget(d, dir, mode);
    passed = passed && ok;
  }
  return passed;
}

bool RunTest(const Delivery& d, const std::string& target, const std::string& module, const Words& options) {
  std::string name = module.empty() ? "all_tests" : module;
  std::string test_file = d.project.Root({"test", target, name + ".test"});
  std::error_code ec;
  if (!fs::is_regular_file(test_file, ec)) Fatal("Cannot find '" + name + ".test'.");
  return RunRealtime(d, test_file, options);
}

}  // namespace wendle::tester
