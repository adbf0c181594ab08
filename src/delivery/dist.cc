#include "delivery/dist.h"

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <memory>

#include "frontend/run.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/tcl.h"

namespace fs = std::filesystem;

namespace wendle::dist {

namespace {

// The file table keeps first-insertion order; a repeated path takes the new file.
class Table {
 public:
  void Set(const std::string& path, const std::string& file) {
    auto [it, added] = index_.emplace(path, entries_.size());
    if (added) entries_.push_back({path, file});
    else entries_[it->second].file = file;
  }
  std::vector<Entry> Take() { return std::move(entries_); }

 private:
  std::vector<Entry> entries_;
  std::map<std::string, size_t> index_;
};

// The matched path made relative to the root without "." or ".." steps, or ""
// when the match lies outside the root.
std::string BelowRoot(const std::string& tail) {
  fs::path rel = fs::path(tail).lexically_normal();
  if (rel.empty() || rel.is_absolute()) return "";
  auto first = rel.begin();
  if (*first == "." || *first == "..") return "";
  return rel.generic_string();
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

[[noreturn]] void RaiseZip(zip_error_t* error, bool owned) {
  std::string message = zip_error_strerror(error);
  if (owned) zip_error_fini(error);
  Raise("ZIP", "error writing zip archive: " + message);
}

[[noreturn]] void RaiseZip(zip_t* archive) {
  std::string message = zip_strerror(archive);
  zip_discard(archive);
  Raise("ZIP", "error writing zip archive: " + message);
}

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// The end-of-central-directory record of an archive without entries: the
// writer removes an archive it would leave empty, so this one is made here.
const std::string kEmptyArchive = std::string("PK\x05\x06", 4) + std::string(18, '\0');

}  // namespace

std::vector<Entry> FileTable(Run& run, const std::string& name, const std::string& platform) {
  Project& project = run.project;
  const std::string root = project.Root();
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
      for (const auto& tail : run.tcl.DictSort(run.tcl.GlobTails(root, pattern))) {
        std::string rel = BelowRoot(tail);
        if (rel.empty()) continue;
        std::string file = root + "/" + rel;
        if (IsRegularFile(file)) table.Set(rel, file);
      }
    }
  }
  return table.Take();
}

std::string ZipName(Run& run, const std::string& name, const std::string& platform) {
  Project& project = run.project;
  std::string zip = project.Name() + "-" + project.Version() + "-" + project.DistExpand(name, platform) + ".zip";
  try {
    Prepare("zipfile", zip).File();
  } catch (const Failure& f) {
    Fatal(f.message());
  }
  return zip;
}

std::string ZipArchive(const std::vector<Entry>& entries, const std::string& top) {
  // Only the entries present on disk go in; their contents stay alive until
  // the archive is closed, when the writer reads them.
  std::vector<std::pair<const Entry*, std::string>> present;
  std::vector<struct stat> stats;
  for (const auto& entry : entries) {
    struct stat st {};
    if (::stat(entry.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    present.emplace_back(&entry, ReadBinary(entry.file));
    stats.push_back(st);
  }
  if (present.empty()) return kEmptyArchive;

  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) RaiseZip(&error, true);
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (!archive) RaiseZip(&error, true);
  // The archive takes a reference on open; keep ours to read the result.
  zip_source_keep(buffer.get());

  for (size_t i = 0; i < present.size(); ++i) {
    const auto& [entry, bytes] = present[i];
    zip_source_t* data = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (!data) RaiseZip(archive);
    std::string path = top + "/" + entry->path;
    zip_int64_t index = zip_file_add(archive, path.c_str(), data, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(data);
      RaiseZip(archive);
    }
    auto idx = static_cast<zip_uint64_t>(index);
    const struct stat& st = stats[i];
    if (zip_set_file_compression(archive, idx, ZIP_CM_DEFLATE, 0) < 0 ||
        zip_file_set_mtime(archive, idx, st.st_mtime, 0) < 0 ||
        zip_file_set_external_attributes(archive, idx, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(S_IFREG | (st.st_mode & 07777)) << 16) < 0)
      RaiseZip(archive);
  }
  if (zip_close(archive) < 0) RaiseZip(archive);

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer.get(), &st) < 0 || zip_source_open(buffer.get()) < 0)
    RaiseZip(zip_source_error(buffer.get()), false);
  std::string out(static_cast<size_t>(st.size), '\0');
  zip_int64_t got = zip_source_read(buffer.get(), out.data(), st.size);
  zip_source_close(buffer.get());
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) RaiseZip(zip_source_error(buffer.get()), false);
  return out;
}

void Make(Run& run, const std::string& name, const std::string& platform) {
  const std::string& top = run.project.Name();
  // The top directory must not lead out of the folder the zip is unpacked in.
  if (top == "." || top == "..") Fatal("Invalid project name for a distribution: \"" + top + "\"");
  std::vector<Entry> table = FileTable(run, name, platform);
  std::string zip = ZipName(run, name, platform);
  run.out << "Making " << zip << "...\n";
  run.out.flush();
  WriteBinary(run.cwd + "/" + zip, ZipArchive(table, top));
}

}  // namespace wendle::dist
