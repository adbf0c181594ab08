// The replace tool.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"
#include "support/filelock.h"
#include "support/files.h"
#include "support/tcl.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {

// Every occurrence of target replaced by subtext in one left-to-right pass.
std::string ReplaceAll(const std::string& text, const std::string& target, const std::string& subtext) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(target, from)) != std::string::npos; from = at + target.size()) {
    out.append(text, from, at - from);
    out += subtext;
  }
  out.append(text, from, std::string::npos);
  return out;
}

struct Job {
  const std::string& target;
  const std::string& subtext;
  LockWaitNotice notice;
  /// One scope per directory of the named files: each directory is swept of
  /// stale temporary files once, not once per file.
  std::map<std::string, WriteScope> scopes;
};

// Replaces in one file, under the file's lock so that a concurrent run's
// edit is read before ours is made.  found is set when the target occurs in
// it, before anything is changed.
void ReplaceIn(const Job& job, const std::string& path, const std::string& name, bool link, bool& found) {
  // A named file's writes stay in its own directory, so a link in it
  // cannot carry the replacement to a file elsewhere.
  const WriteScope& scope = job.scopes.at(fs::path(path).parent_path().string());
  auto lock = FileLock::OnFile(path, name, job.notice);
  std::string text = ReadFile(path, scope.disk());
  // An empty target occurs nowhere.
  if (job.target.empty() || text.find(job.target) == std::string::npos) return;
  found = true;
  std::string replaced = ReplaceAll(text, job.target, job.subtext);
  // The backup is complete before the file itself is touched.  Where the
  // file is about to be replaced by a new one, the backup can simply keep
  // the old one; otherwise it must be a copy of its own.
  // A file that may not be written gets no backup either.
  scope.Resolve(path);
  if (replaced == text || link) {
    CopyFile(scope, path, path + "~");
    WriteFile(scope, path, replaced);
  } else {
    LinkOrCopyFile(scope, path, path + "~");
    ReplaceFile(scope, path, replaced);
  }
}

// The files of one directory, taken in order by the workers there.
struct DirQueue {
  std::vector<size_t> files;  ///< indices into the names, ascending
  size_t next = 0;            ///< the first not yet taken
  int workers = 0;            ///< workers taking files here now
};

// Hands out the files so that workers spread over the directories: each
// takes a few files at a time from the directory with the fewest workers,
// since workers that create and rename in one directory wait for each other
// in the kernel.  With fewer directories than workers, they share them.
class Schedule {
 public:
  explicit Schedule(const Words& paths) {
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < paths.size(); ++i) {
      auto [it, added] = index.try_emplace(fs::path(paths[i]).parent_path().string(), dirs_.size());
      if (added) dirs_.emplace_back();
      dirs_[it->second].files.push_back(i);
    }
  }
  /// The next files for a worker that leaves the directory it had (-1 for
  /// none); false when every file is taken.
  bool Take(int& dir, std::vector<size_t>& files) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (dir >= 0) --dirs_[static_cast<size_t>(dir)].workers;
    dir = -1;
    for (size_t d = 0; d < dirs_.size(); ++d) {
      const DirQueue& q = dirs_[d];
      if (q.next < q.files.size() && (dir < 0 || q.workers < dirs_[static_cast<size_t>(dir)].workers))
        dir = static_cast<int>(d);
    }
    if (dir < 0) return false;
    DirQueue& q = dirs_[static_cast<size_t>(dir)];
    ++q.workers;
    size_t n = std::min<size_t>(kBatch, q.files.size() - q.next);
    files.assign(q.files.begin() + static_cast<long>(q.next), q.files.begin() + static_cast<long>(q.next + n));
    q.next += n;
    return true;
  }

 private:
  static constexpr size_t kBatch = 8;
  std::mutex mutex_;
  std::vector<DirQueue> dirs_;
};

struct Outcome {
  bool found = false;  ///< the target occurs: the name is printed
  std::optional<Failure> failure;
};

void Execute(Run& run, const Words& args) {
  const std::string& target = args[0];
  const std::string& subtext = args[1];
  Words names(args.begin() + 2, args.end());

  // Every name is checked before any file changes.
  Words paths;
  std::vector<bool> links;
  for (const std::string& name : names) {
    std::string path = fs::path(name).is_absolute() ? name : run.cwd + "/" + name;
    FileInfo info;
    int err = run.disk->Stat(path, false, info);
    bool link = err == 0 && info.kind == FileInfo::kLink;
    if (link) err = run.disk->Stat(path, true, info);
    if (err != 0 || info.kind != FileInfo::kRegular) Fatal("No such file: " + name);
    paths.push_back(path);
    links.push_back(link);
  }

  // One worker per core; after a failure no file is started that comes
  // after it.
  std::mutex out_mutex;
  Job job{target, subtext, [&](const std::string& what) {
            std::lock_guard<std::mutex> hold(out_mutex);
            run.out << "waiting for the lock on " << what << std::endl;
          }, {}};
  for (const std::string& path : paths) {
    std::string dir = fs::path(path).parent_path().string();
    job.scopes.try_emplace(dir, dir, *run.disk);
  }
  std::vector<Outcome> outcomes(names.size());
  Schedule schedule(paths);
  std::atomic<size_t> first_failure{names.size()};
  auto work = [&] {
    int dir = -1;
    std::vector<size_t> batch;
    while (schedule.Take(dir, batch)) {
     for (size_t i : batch) {
      if (i >= first_failure) break;
      Outcome& outcome = outcomes[i];
      try {
        ReplaceIn(job, paths[i], names[i], links[i], outcome.found);
      } catch (const Failure& f) {
        outcome.failure = f;
      } catch (const std::exception& e) {
        outcome.failure = Failure("NONE", e.what());
      }
      if (outcome.failure) {
        for (size_t seen = first_failure; i < seen && !first_failure.compare_exchange_weak(seen, i);) {
        }
      }
     }
    }
  };
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  try {
    for (size_t w = 1; w < std::min(cores, names.size()); ++w) {
      workers.emplace_back([&] {
        tcl::ThreadScope tcl_data;  // failures are described through Tcl
        work();
      });
    }
  } catch (const std::system_error&) {
    // Fewer threads than cores: those there are share the files.
  }
  work();
  for (auto& worker : workers) worker.join();

  // The names in the order given, then the first failure.  Files after it
  // that were already in hand when it happened were finished, and are listed.
  for (size_t i = 0; i < names.size(); ++i)
    if (outcomes[i].found) run.out << names[i] << "\n";
  if (first_failure < names.size())
    Fatal("Error replacing in \"" + names[first_failure] + "\": " + outcomes[first_failure].failure->message());
}

}  // namespace

extern const ToolDef kReplaceTool = {
    "replace",
    "Global text replacement across files.",
    3,
    kNoLimit,
    "<target> <subtext> <file> ?<file>...?",
    false,
    R"(
    The "wendle replace" tool looks for the target text in the named files,
    and replaces it with the substitution text, saving the old content to
    backup files.  E.g.,

    $ wendle replace Fred George *.tcl

    replaces all occurrences of "Fred" with "George" in the .tcl files
    in the current directory.

    NOTE: "wendle replace" is not tied to the project tree; it can be used
    with any text files.
)",
    &Execute,
};

}  // namespace wendle
