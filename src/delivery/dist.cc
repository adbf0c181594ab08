#include "delivery/dist.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "archive/zip_writer.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/glob.h"
#include "support/tcl.h"

namespace fs = std::filesystem;

namespace wendle::dist {

namespace {

// The file table keeps first-insertion order; a repeated path takes the new file.
class Table {
 public:
  void Set(std::string path, std::string file, std::optional<FileInfo> info = std::nullopt) {
    auto [it, added] = index_.try_emplace(std::move(path), entries_.size());
    if (added) {
      entries_.push_back({it->first, std::move(file), info});
    } else {
      entries_[it->second].file = std::move(file);
      entries_[it->second].info = info;
    }
  }
  /// Room for that many more entries.
  void Reserve(size_t more) {
    entries_.reserve(entries_.size() + more);
    index_.reserve(entries_.size() + more);
  }
  std::vector<Entry> Take() { return std::move(entries_); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

// Whether the relative path has no step to normalise away: no "." or ".."
// step, no empty one and no "/" at either end.
bool IsNormal(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  for (size_t start = 0; start <= path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view step = path.substr(start, end - start);
    if (step.empty() || step == "." || step == "..") return false;
    start = end + 1;
  }
  return true;
}

// The matched path made relative to the root without "." or ".." steps, or ""
// when the match lies outside the root.
std::string BelowRoot(const std::string& tail) {
  if (IsNormal(tail)) return tail;
  fs::path rel = fs::path(tail).lexically_normal();
  if (rel.empty() || rel.is_absolute()) return "";
  auto first = rel.begin();
  if (*first == "." || *first == "..") return "";
  return rel.generic_string();
}

bool Examined(const Disk& disk, const std::string& file, bool follow, FileInfo& info) {
  return StatFound(disk.Stat(file, follow, info), file);
}

// Which matched paths go in: regular files that, with their links resolved,
// lie inside the (resolved) root, so that a link in the tree cannot carry a
// file from elsewhere into the zip.  A set has few directories: each is
// resolved once, and a file itself only when it is a link.
class Admission {
 public:
  Admission(const Disk& disk, const std::string& root) : disk_(disk), root_path_(root) {
    std::string real;
    if (disk_.RealPath(root, real) == 0) root_ = real;
  }

  /// info is what the file is, not following a final link (as the disk's
  /// StatEach tells it); for a link it becomes what the link leads to.
  bool operator()(const std::string& file, FileInfo& info) {
    if (info.kind == FileInfo::kLink) {
      if (!Examined(disk_, file, true, info) || info.kind != FileInfo::kRegular) return false;
      if (Inside(file, false)) return true;
      LeftOut(file);
      return false;
    }
    if (info.kind != FileInfo::kRegular) return false;
    // The files of a directory come one after another: the last one's answer
    // serves without a look into the map.
    const size_t slash = file.rfind('/');
    if (last_ && slash == last_dir_.size() && file.compare(0, slash, last_dir_) == 0) return last_->second;
    last_dir_.assign(file, 0, slash);
    auto [it, added] = dirs_.emplace(last_dir_, false);
    if (added) {
      it->second = Inside(last_dir_, true);
      if (!it->second) LeftOutBelow(last_dir_);
    }
    last_ = &*it;
    return it->second;
  }

  /// One line for each link that led a match outside the root.
  const Words& left_out() const { return left_out_; }

 private:
  void LeftOut(const std::string& link) {
    if (!reported_.insert(link).second) return;
    std::string rel = link.substr(std::min(link.size(), root_path_.size() + 1));
    std::string real;
    disk_.RealPath(link, real);
    left_out_.push_back("Warning: " + rel + " is left out: it is a link to \"" + real + "\", outside the project root");
  }

  // The directory lies outside through a link on its way from the root: the
  // first one that leads outside is the one to name.
  void LeftOutBelow(const std::string& dir) {
    if (dir.size() <= root_path_.size() || dir.compare(0, root_path_.size(), root_path_) != 0) return;
    std::string at = root_path_;
    for (const auto& part : Split(dir.substr(root_path_.size() + 1), '/')) {
      at += "/" + part;
      FileInfo info;
      if (disk_.Stat(at, false, info) == 0 && info.kind == FileInfo::kLink && !Inside(at, true)) return LeftOut(at);
    }
  }

  // Whether the resolved path is below the root (or, for a directory, the root).
  bool Inside(const std::string& path, bool or_root) const {
    std::string resolved;
    if (disk_.RealPath(path, resolved) != 0 || root_.empty()) return false;
    fs::path real(resolved);
    auto [r, f] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
    return r == root_.end() && (or_root || f != real.end());
  }

  const Disk& disk_;
  std::string root_path_;
  fs::path root_;
  std::map<std::string, bool> dirs_;
  std::string last_dir_;
  const std::pair<const std::string, bool>* last_ = nullptr;  ///< last_dir_'s entry of dirs_
  Words left_out_;
  std::set<std::string> reported_;
};

constexpr size_t kNone = SIZE_MAX;
// From this many files on, a pattern's files are stated on a thread of
// their own while the main one sorts the listing.
constexpr size_t kStatAlongside = 1024;

// Runs side on a thread of its own (where together, and a thread can be
// had) while main runs on this one; returns when both are done, raising
// what either raised.
void Alongside(const std::function<void()>& side, const std::function<void()>& main, bool together) {
  std::exception_ptr failed;
  auto guarded = [&] {
    try {
      side();
    } catch (...) {
      failed = std::current_exception();
    }
  };
  std::thread helper;
  if (together) {
    try {
      helper = std::thread(guarded);
    } catch (const std::system_error&) {
    }
  }
  try {
    main();
  } catch (...) {
    if (helper.joinable()) helper.join();
    throw;
  }
  if (helper.joinable()) helper.join();
  else guarded();
  if (failed) std::rethrow_exception(failed);
}

}  // namespace

std::vector<Entry> FileTable(Context& ctx, Project& project, const std::string& name, const std::string& platform,
                             Words* left_out) {
  const std::string root = project.Root();
  Admission admit(*ctx.disk, root);
  Table table;
  for (const auto& pattern : tcl::ListSplit(project.DistPatterns(name))) {
    if (pattern == "%apps") {
      for (const auto& app : project.AppNames()) {
        std::string exe = project.AppExeName(app, platform);
        table.Set("bin/" + exe, project.Root({"bin", exe}));
      }
    } else if (pattern == "%libs") {
      for (const auto& lib : project.ProvideNames()) {
        std::string zip = project.ProvideZipFile(lib);
        table.Set("lib/" + zip, project.Root({".wendle", "teapot", zip}));
      }
    } else {
      const Words tails = GlobTails(*ctx.disk, root, pattern);
      Words rels(tails.size()), files;
      std::vector<size_t> file_of(tails.size(), kNone);  // index of the tail's file in files
      for (size_t i = 0; i < tails.size(); ++i) {
        rels[i] = BelowRoot(tails[i]);
        if (rels[i].empty()) continue;
        file_of[i] = files.size();
        files.push_back(root + "/" + rels[i]);
      }
      // The files are stated in the order they were listed while the
      // listing is sorted; the table takes them in sorted order.
      std::vector<FileInfo> infos;
      std::vector<int> errors;
      std::vector<size_t> order;
      Alongside([&] { ctx.disk->StatEach(files, false, infos, errors); }, [&] { order = ctx.tcl.DictOrder(tails); },
                files.size() >= kStatAlongside);
      table.Reserve(files.size());
      for (size_t i : order) {
        const size_t k = file_of[i];
        if (k != kNone && StatFound(errors[k], files[k]) && admit(files[k], infos[k]))
          table.Set(std::move(rels[i]), std::move(files[k]), infos[k]);
      }
    }
  }
  if (left_out) *left_out = admit.left_out();
  return table.Take();
}

std::string ZipName(Project& project, const std::string& name, const std::string& platform) {
  return project.Name() + "-" + project.Version() + "-" + project.DistExpand(name, platform) + ".zip";
}

void WriteZip(int fd, const std::vector<Entry>& entries, const std::string& top, const Disk& disk) {
  ZipWriterOptions options;
  options.clamp = SourceDateEpoch();
  ZipWriter zip(fd, options, disk);
  // Only the entries present on disk go in.
  for (const auto& entry : entries) {
    FileInfo info;
    if (entry.info) info = *entry.info;
    else if (!Examined(disk, entry.file, true, info)) continue;
    if (info.kind != FileInfo::kRegular) continue;
    zip.AddFile(top + "/" + entry.path, entry.file, info.size, info.mtime, info.mode);
  }
  zip.Finish();
}

void Make(Context& ctx, Project& project, const std::string& name, const std::string& platform) {
  const std::string& top = project.Name();
  // The top directory must not lead out of the folder the zip is unpacked in.
  if (top == "." || top == "..") Fatal("Invalid project name for a distribution: \"" + top + "\"");
  // The platform becomes part of file names and zip paths, so it must be a
  // plain word, as the project file's names and version are.
  if (!platform.empty()) {
    try {
      Prepare("platform", platform).File();
    } catch (const Failure& f) {
      Fatal(f.message());
    }
  }
  Words left_out;
  std::vector<Entry> table = FileTable(ctx, project, name, platform, &left_out);
  std::string zip = ZipName(project, name, platform);
  ctx.out << "Making " << zip << "...\n";
  for (const auto& line : left_out) ctx.out << line << "\n";
  ctx.out.flush();
  // The archive lands in the tree, whatever links lie on its way.
  OutputFile file(project.Scope(), ctx.cwd + "/" + zip);
  try {
    WriteZip(file.fd(), table, top, *ctx.disk);
  } catch (const Failure& f) {
    // The zip writer's own failures (a file that cannot be read, an archive
    // that cannot be written) name their file; the temporary archive goes.
    if (f.code() == "ZIP") Fatal(f.message());
    throw;
  }
  file.Commit();
}

void MakeAll(Context& ctx, Project& project, const Words& names) {
  const Words& declared = project.DistNames();
  for (const auto& name : names.empty() ? declared : names) {
    if (std::find(declared.begin(), declared.end(), name) == declared.end())
      Fatal("Unknown distribution: \"" + name + "\"");
    Make(ctx, project, name);
  }
}

}  // namespace wendle::dist
