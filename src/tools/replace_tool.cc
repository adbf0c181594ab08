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
  out.reserve(text.size());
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
};

// Replaces in one file, under the file's lock so that a concurrent run's
// edit is read before ours is made.  found is set when the target occurs in
// it, before anything is changed.  A named file's writes stay in its own
// directory (the scope), so a link in it cannot carry the replacement to a
// file elsewhere.
void ReplaceIn(const Job& job, const WriteScope& scope, const std::string& path, const std::string& name,
               bool& found) {
  LockedFile file = OpenLocked(scope.disk(), path, name, job.notice);
  std::string old = ReadOpen(*file.reader, path, static_cast<int64_t>(file.info.size));
  std::string translated;
  bool cr = old.find('\r') != std::string::npos;
  if (cr) translated = TranslateLineEnds(old);
  const std::string& text = cr ? translated : old;
  // An empty target occurs nowhere.
  if (job.target.empty() || text.find(job.target) == std::string::npos) return;
  found = true;
  std::string replaced = ReplaceAll(text, job.target, job.subtext);
  // A file that may not be written gets no backup either: the scope is
  // checked before the backup is made.
  ReplaceKeepingBackup(scope, path, file.info, file.link, old, path + "~", replaced == text ? nullptr : &replaced);
}

// The files of one directory, taken in order by the workers there.
struct DirQueue {
  const WriteScope* scope = nullptr;
  std::vector<size_t> files;  ///< indices into the names, ascending
  size_t next = 0;            ///< the first not yet taken
  int workers = 0;            ///< workers taking files here now
  uint64_t bytes = 0;         ///< the size of its files together
};

// Hands out the files so that each directory has one worker: workers that
// create and rename in one directory wait for each other in the kernel,
// spinning on its lock, and the names are the most of the work.  Only where
// the files are large, so that reading and writing them outweigh their
// names, do workers left without a directory of their own share one.
class Schedule {
 public:
  /// The files at paths, of the sizes given, written through disk.
  Schedule(const Words& paths, const std::vector<uint64_t>& sizes, Disk& disk) {
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < paths.size(); ++i) {
      std::string dir = fs::path(paths[i]).parent_path().string();
      auto [it, added] = index.try_emplace(dir, dirs_.size());
      if (added) {
        dirs_.emplace_back();
        owned_.push_back(std::make_unique<WriteScope>(dir, disk));
        dirs_.back().scope = owned_.back().get();
      }
      DirQueue& q = dirs_[it->second];
      q.files.push_back(i);
      q.bytes += sizes[i];
    }
  }
  /// The next files for a worker, from the directory it has (-1 for none)
  /// while files are left there; false when every file is taken.
  bool Take(int& dir, std::vector<size_t>& files, const WriteScope*& scope) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (dir >= 0 && Left(dirs_[static_cast<size_t>(dir)]) == 0) {
      --dirs_[static_cast<size_t>(dir)].workers;
      dir = -1;
    }
    if (dir < 0) dir = Pick();
    if (dir < 0) return false;
    DirQueue& q = dirs_[static_cast<size_t>(dir)];
    size_t n = std::min<size_t>(kBatch, Left(q));
    files.assign(q.files.begin() + static_cast<long>(q.next), q.files.begin() + static_cast<long>(q.next + n));
    q.next += n;
    scope = q.scope;
    return true;
  }

 private:
  static constexpr size_t kBatch = 8;
  /// The mean size of the files of a directory from which on its reads and
  /// writes outweigh the creating and renaming of names (measured: 440-byte
  /// files take a third more CPU time shared, none less wall time; 20 KB
  /// files take half the wall time shared).
  static constexpr uint64_t kShareBytes = 4096;
  static size_t Left(const DirQueue& q) { return q.files.size() - q.next; }
  // A directory without a worker, the first with files left; else one whose
  // files are large enough to share, with the fewest workers.
  int Pick() {
    int best = -1;
    for (size_t d = 0; d < dirs_.size(); ++d) {
      if (Left(dirs_[d]) > 0 && dirs_[d].workers == 0) {
        best = static_cast<int>(d);
        break;
      }
    }
    for (size_t d = 0; best < 0 && d < dirs_.size(); ++d) {
      const DirQueue& q = dirs_[d];
      if (Left(q) == 0 || q.bytes < kShareBytes * q.files.size()) continue;
      if (best < 0 || q.workers < dirs_[static_cast<size_t>(best)].workers) best = static_cast<int>(d);
    }
    if (best >= 0) ++dirs_[static_cast<size_t>(best)].workers;
    return best;
  }
  std::mutex mutex_;
  std::vector<DirQueue> dirs_;
  std::vector<std::unique_ptr<WriteScope>> owned_;  ///< one scope per directory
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
  for (const std::string& name : names) paths.push_back(fs::path(name).is_absolute() ? name : run.cwd + "/" + name);
  std::vector<FileInfo> infos;
  std::vector<int> errors;
  run.disk->StatEach(paths, false, infos, errors);
  std::vector<uint64_t> sizes;
  for (size_t i = 0; i < paths.size(); ++i) {
    FileInfo& info = infos[i];
    int err = errors[i];
    if (err == 0 && info.kind == FileInfo::kLink) err = run.disk->Stat(paths[i], true, info);
    if (err != 0 || info.kind != FileInfo::kRegular) Fatal("No such file: " + names[i]);
    sizes.push_back(info.size);
  }

  // One worker per core; after a failure no file is started that comes
  // after it.
  std::mutex out_mutex;
  Job job{target, subtext, [&](const std::string& what) {
            std::lock_guard<std::mutex> hold(out_mutex);
            run.out << "waiting for the lock on " << what << std::endl;
          }};
  std::vector<Outcome> outcomes(names.size());
  Schedule schedule(paths, sizes, *run.disk);
  std::atomic<size_t> first_failure{names.size()};
  auto work = [&] {
    int dir = -1;
    std::vector<size_t> batch;
    const WriteScope* scope = nullptr;
    while (schedule.Take(dir, batch, scope)) {
      for (size_t i : batch) {
        if (i >= first_failure) break;
        Outcome& outcome = outcomes[i];
        try {
          ReplaceIn(job, *scope, paths[i], names[i], outcome.found);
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
  std::string listing;
  for (size_t i = 0; i < names.size(); ++i)
    if (outcomes[i].found) listing += names[i] + "\n";
  run.out << listing;  // in one write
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
