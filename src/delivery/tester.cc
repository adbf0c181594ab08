#include "delivery/tester.h"

#include <filesystem>

#include "frontend/run.h"
#include "support/failure.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace wendle::tester {

namespace {

constexpr const char* kMainScript = "all_tests.test";
constexpr const char* kSummaryPrefix = "all_tests.test:";
constexpr size_t kLabelWidth = 15;

enum class Mode { kRealtime, kVerbose, kQuiet };

Mode ParseMode(const std::string& mode) {
  if (mode == "realtime") return Mode::kRealtime;
  if (mode == "verbose") return Mode::kVerbose;
  if (mode == "quiet") return Mode::kQuiet;
  Fatal("Unknown test mode: \"" + mode + "\"");
}

// Children find the project's packages through TCLLIBPATH; it stays set for
// every later child of the run.
void SetLibPath(Run& run) { run.environ["TCLLIBPATH"] = run.project.LibPath(); }

std::string DirName(const std::string& path) { return fs::path(path).parent_path().string(); }

std::string StripNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Runs one test script with the child's output streamed to ours as it comes.
void RunRealtime(Run& run, const std::string& test_file, const Words& options) {
  SetLibPath(run);
  ProcessSpec spec;
  spec.argv = {run.env.PathTo("tclsh"), test_file};
  spec.argv.insert(spec.argv.end(), options.begin(), options.end());
  spec.cwd = DirName(test_file);
  spec.env = &run.environ;
  spec.streams = Streams::kStream;
  spec.on_output = [&run](const std::string& chunk) {
    run.out << chunk;
    run.out.flush();
  };
  run.out.flush();
  ProcessResult result = RunProcess(spec);
  std::string reason = FailureReason(result);
  if (!reason.empty()) Fatal("Error running tests: " + reason);
}

// Runs one target's main script with its output collected; returns the verdict.
bool RunTarget(Run& run, const std::string& target_dir, Mode mode) {
  SetLibPath(run);
  std::string target = fs::path(target_dir).filename().string();
  ProcessSpec spec;
  spec.argv = {run.env.PathTo("tclsh"), target_dir + "/" + kMainScript};
  spec.cwd = target_dir;
  spec.env = &run.environ;
  spec.streams = Streams::kMerged;
  ProcessResult result = RunProcess(spec);
  std::string output = StripNewline(result.out);
  if (!result.ok()) {
    std::string reason = FailureReason(result);
    std::string report = output.empty() ? reason : output + "\n" + reason;
    run.out << "\n";
    Fatal("Error running tests for: " + target + "\n--> " + report +
          "\n\nUse 'wendle -verbose test' or 'wendle test " + target + "'\nto see the details.");
  }
  Summary summary = Summarize(target, output);
  if (mode == Mode::kVerbose) {
    run.out << output << "\n";
  } else {
    run.out << Join(summary.lines, "\n") << "\n";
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

Words Targets(Run& run) {
  // The directory's own listing order, unsorted; dot-names are not targets.
  Words dirs;
  std::error_code ec;
  for (fs::directory_iterator it(run.project.Root({"test"}), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code dir_ec;
    if (!StartsWith(name, ".") && it->is_directory(dir_ec)) dirs.push_back(it->path().string());
  }
  return dirs;
}

Summary Summarize(const std::string& target, const std::string& output) {
  Summary summary;
  std::string failures = "0";
  for (const std::string& line : Split(output, '\n')) {
    if (StartsWith(line, "Test file error:")) Fatal(line);
    if (!StartsWith(line, kSummaryPrefix)) continue;
    failures = LastWord(line);
    summary.lines.push_back(PadRight(target + ":", kLabelWidth) +
                            line.substr(std::string(kSummaryPrefix).size()));
  }
  summary.passed = IsZero(failures);
  return summary;
}

std::optional<bool> RunAll(Run& run, const std::string& mode_word) {
  Mode mode = ParseMode(mode_word);
  bool passed = true;
  for (const std::string& dir : Targets(run)) {
    if (mode == Mode::kRealtime) {
      RunRealtime(run, dir + "/" + kMainScript, {});
    } else if (!RunTarget(run, dir, mode)) {
      passed = false;
    }
  }
  if (mode == Mode::kRealtime) return std::nullopt;
  return passed;
}

void RunTest(Run& run, const std::string& target, const std::string& module, const Words& options) {
  std::string name = module.empty() ? "all_tests" : module;
  std::string test_file = run.project.Root({"test", target, name + ".test"});
  std::error_code ec;
  if (!fs::is_regular_file(test_file, ec)) Fatal("Cannot find '" + name + ".test'.");
  RunRealtime(run, test_file, options);
}

}  // namespace wendle::tester
