#include "delivery/dist.h"

#include <dlfcn.h>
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

// The zip library is loaded when an archive is written, not at start-up:
// linking it pulls in its crypto library, whose loading alone costs more
// than a whole run of the quick tools.
#define WENDLE_ZIP_FUNCTIONS(X)                                                            \
  X(zip_close) X(zip_discard) X(zip_error_fini) X(zip_error_init) X(zip_error_strerror)   \
  X(zip_file_add) X(zip_file_set_external_attributes) X(zip_file_set_mtime)               \
  X(zip_open_from_source) X(zip_set_file_compression) X(zip_source_buffer)                \
  X(zip_source_buffer_create) X(zip_source_close) X(zip_source_error) X(zip_source_free)  \
  X(zip_source_keep) X(zip_source_open) X(zip_source_read) X(zip_source_stat)             \
  X(zip_stat_init) X(zip_strerror)

struct ZipLib {
#define WENDLE_ZIP_MEMBER(name) decltype(&::name) name = nullptr;
  WENDLE_ZIP_FUNCTIONS(WENDLE_ZIP_MEMBER)
#undef WENDLE_ZIP_MEMBER
};

// Resolves the library's functions; the library stays loaded for the rest of
// the process, so later calls only look the names up again.
ZipLib LoadZipLib() {
  void* handle = nullptr;
  std::string why;
  for (const char* soname : {"libzip.so.5", "libzip.so.4", "libzip.so"}) {
    handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    if (why.empty()) why = ::dlerror();
  }
  if (!handle) Raise("ZIP", "cannot load the zip library: " + why);
  ZipLib lib;
#define WENDLE_ZIP_RESOLVE(name)                                              \
  lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));     \
  if (!lib.name) Raise("ZIP", "cannot load the zip library: no " #name);
  WENDLE_ZIP_FUNCTIONS(WENDLE_ZIP_RESOLVE)
#undef WENDLE_ZIP_RESOLVE
  return lib;
}

[[noreturn]] void RaiseZip(const ZipLib& z, zip_error_t* error, bool owned) {
  std::string message = z.zip_error_strerror(error);
  if (owned) z.zip_error_fini(error);
  Raise("ZIP", "error writing zip archive: " + message);
}

[[noreturn]] void RaiseZip(const ZipLib& z, zip_t* archive) {
  std::string message = z.zip_strerror(archive);
  z.zip_discard(archive);
  Raise("ZIP", "error writing zip archive: " + message);
}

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
  return project.Name() + "-" + project.Version() + "-" + project.DistExpand(name, platform) + ".zip";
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

  const ZipLib z = LoadZipLib();
  zip_error_t error;
  z.zip_error_init(&error);
  auto free_source = [&z](zip_source_t* source) { z.zip_source_free(source); };
  std::unique_ptr<zip_source_t, decltype(free_source)> buffer(z.zip_source_buffer_create(nullptr, 0, 0, &error),
                                                              free_source);
  if (!buffer) RaiseZip(z, &error, true);
  zip_t* archive = z.zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (!archive) RaiseZip(z, &error, true);
  // The archive takes a reference on open; keep ours to read the result.
  z.zip_source_keep(buffer.get());

  for (size_t i = 0; i < present.size(); ++i) {
    const auto& [entry, bytes] = present[i];
    zip_source_t* data = z.zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (!data) RaiseZip(z, archive);
    std::string path = top + "/" + entry->path;
    zip_int64_t index = z.zip_file_add(archive, path.c_str(), data, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      z.zip_source_free(data);
      RaiseZip(z, archive);
    }
    auto idx = static_cast<zip_uint64_t>(index);
    const struct stat& st = stats[i];
    if (z.zip_set_file_compression(archive, idx, ZIP_CM_DEFLATE, 0) < 0 ||
        z.zip_file_set_mtime(archive, idx, st.st_mtime, 0) < 0 ||
        z.zip_file_set_external_attributes(archive, idx, 0, ZIP_OPSYS_UNIX,
                                           static_cast<zip_uint32_t>(S_IFREG | (st.st_mode & 07777)) << 16) < 0)
      RaiseZip(z, archive);
  }
  if (z.zip_close(archive) < 0) RaiseZip(z, archive);

  zip_stat_t st;
  z.zip_stat_init(&st);
  if (z.zip_source_stat(buffer.get(), &st) < 0 || z.zip_source_open(buffer.get()) < 0)
    RaiseZip(z, z.zip_source_error(buffer.get()), false);
  std::string out(static_cast<size_t>(st.size), '\0');
  zip_int64_t got = z.zip_source_read(buffer.get(), out.data(), st.size);
  z.zip_source_close(buffer.get());
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) RaiseZip(z, z.zip_source_error(buffer.get()), false);
  return out;
}

void Make(Run& run, const std::string& name, const std::string& platform) {
  const std::string& top = run.project.Name();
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
  std::vector<Entry> table = FileTable(run, name, platform);
  std::string zip = ZipName(run, name, platform);
  run.out << "Making " << zip << "...\n";
  run.out.flush();
  WriteBinary(run.cwd + "/" + zip, ZipArchive(table, top));
}

}  // namespace wendle::dist
