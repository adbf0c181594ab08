#include "tclapp/wrap.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/glob.h"
#include "support/normalize.h"
#include "support/tcl.h"
#include "support/util.h"
#include "tclapp/kit_header.h"

namespace fs = std::filesystem;

namespace wendle::tclapp {

namespace {

[[noreturn]] void Fail(const std::string& message) { throw Failure("TCLAPP", message); }

// One wrapped file: a file on disk, bytes in memory or a member of a zip
// copied as it is stored.
struct Source {
  std::string path;                    // on disk, when not empty
  std::string data;                    // in memory otherwise
  std::shared_ptr<std::string> zip;    // the archive a raw member lies in
  ZipMember member;
  std::string_view raw;                // its stored bytes, inside *zip
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint32_t mode = 0644;
};

using Files = std::map<std::string, Source>;

void CheckRelative(const std::string& path) {
  bool bad = path.empty() || path[0] == '/' || path[0] == '~';
  for (const auto& part : Split(path, '/')) bad |= part == "..";
  if (bad) Fail("cannot wrap \"" + path + "\": only relative paths inside the working directory are wrapped");
}

// The name a relative path has inside the kit: "/" separated, no "." steps.
std::string KitName(const std::string& path) {
  Words parts;
  for (const auto& part : Split(path, '/'))
    if (!part.empty() && part != ".") parts.push_back(part);
  return Join(parts, "/");
}

void AddDiskFile(Files& files, const std::string& name, const std::string& path, const FileInfo& info) {
  Source s;
  s.path = path;
  s.size = info.size;
  s.mtime = info.mtime;
  s.mode = info.mode & 07777;
  files[name] = std::move(s);
}

// Every regular file below dir (hidden ones too), as prefix/<relative path>.
void AddTree(const Disk& disk, Files& files, const std::string& dir, const std::string& prefix) {
  for (const auto& file : FilesBelow(disk, dir))
    AddDiskFile(files, prefix + "/" + file.path, dir + "/" + file.path, file.info);
}

// Adds what path names as name: a directory whole, a regular file (links
// followed); anything else, and a link that leads nowhere, is not wrapped.
// What cannot be examined or listed fails naming it, as a file left out
// without a word would be.
void AddPath(const Disk& disk, Files& files, const std::string& path, const std::string& name) {
  FileInfo info;
  if (!StatFound(disk.Stat(path, false, info), path)) return;
  if (info.kind == FileInfo::kDirectory) {
    AddTree(disk, files, path, name);
  } else if (StatFound(disk.Stat(path, true, info), path) && info.kind == FileInfo::kRegular) {
    AddDiskFile(files, name, path, info);
  }
}

struct Meta {
  std::string name, version;
  Words needs;  // the Meta require lines: each "<name> ?<requirement>...?"
};

// The package and version of a teapot.txt text, read as data.
Meta MetaOf(const std::string& text) {
  static const std::regex package(R"(^\s*Package\s+(\S+)\s+(\S+)\s*$)");
  static const std::regex require(R"(^\s*Meta\s+require\s+(.*?)\s*$)");
  static const std::regex ref(R"(\{[^\}]*\}|\S+)");
  Meta meta;
  for (const auto& line : Split(text, '\n')) {
    std::smatch m;
    if (std::regex_match(line, m, package)) {
      meta.name = m[1];
      meta.version = m[2];
    }
    if (std::regex_match(line, m, require)) {
      std::string value = m[1];
      for (auto it = std::sregex_iterator(value.begin(), value.end(), ref); it != std::sregex_iterator(); ++it) {
        std::string word = it->str();
        word.erase(std::remove(word.begin(), word.end(), '{'), word.end());
        word.erase(std::remove(word.begin(), word.end(), '}'), word.end());
        meta.needs.push_back(word);
      }
    }
  }
  return meta;
}

struct Package {
  std::string name, version, kind, location;  // kind: dir, tm or zip
};

std::shared_ptr<std::string> ReadZip(const Disk& disk, const std::string& file) {
  return std::make_shared<std::string>(ReadBinary(file, disk));
}

const ZipMember* FindMember(const ZipReader& z, const std::string& name) {
  for (const auto& m : z.Members())
    if (m.name == name) return &m;
  return nullptr;
}

// Every package found in the repositories.  A repository with an INDEX
// (tab-separated entity, name, version, platform and path below the
// repository) is read from it; any other directory is searched, five levels
// deep, for package directories holding teapot.txt and for package-*.zip files.
std::vector<Package> Inventory(const Disk& disk, const Words& archives) {
  std::vector<Package> found;
  static const std::regex rel_ok(R"(^package/[A-Za-z0-9_.:+-]+/?$)");
  for (const auto& given : archives) {
    std::string repo = NormalizePath(disk, given, "", ProcessHome());
    if (IsFile(disk, repo + "/INDEX")) {
      for (const auto& raw : Split(ReadBinary(repo + "/INDEX", disk), '\n')) {
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Words f = Split(line, '\t');
        if (f.size() != 5 || f[0] != "package" || !std::regex_match(f[4], rel_ok)) continue;
        std::string rel = f[4];
        if (!rel.empty() && rel.back() == '/') rel.pop_back();
        if (rel.size() >= 3 && rel.compare(rel.size() - 3, 3, "/..") == 0) continue;
        std::string path = repo + "/" + rel;
        if (IsDirectory(disk, path) && IsFile(disk, path + "/teapot.txt")) found.push_back({f[1], f[2], "dir", path});
        else if (!IsFile(disk, path)) continue;
        else if (fs::path(rel).extension() == ".zip") found.push_back({f[1], f[2], "zip", path});
        else if (fs::path(rel).extension() == ".tm") found.push_back({f[1], f[2], "tm", path});
      }
      continue;
    }
    std::deque<std::pair<std::string, int>> todo = {{repo, 0}};
    while (!todo.empty()) {
      auto [dir, depth] = todo.front();
      todo.pop_front();
      if (IsFile(disk, dir + "/teapot.txt")) {
        Meta meta = MetaOf(ReadFile(dir + "/teapot.txt", disk));
        if (!meta.name.empty()) found.push_back({meta.name, meta.version, "dir", dir});
        continue;
      }
      if (depth >= 5) continue;
      // The search passes over what it cannot list: a repository is
      // whatever of it can be read.
      std::vector<std::string> items;
      if (disk.List(dir, items) != 0) continue;
      std::erase_if(items, [](const std::string& item) { return item[0] == '.'; });
      std::sort(items.begin(), items.end());
      for (const auto& item : items) {
        std::string path = dir + "/" + item;
        if (IsDirectory(disk, path)) {
          todo.push_back({path, depth + 1});
        } else if (tcl::StringMatch("package-*.zip", item) && IsFile(disk, path)) {
          try {
            auto bytes = ReadZip(disk, path);
            ZipReader z = ZipReader::Parse(*bytes);
            const ZipMember* meta_member = FindMember(z, "teapot.txt");
            if (!meta_member) continue;
            Meta meta = MetaOf(z.Extract(*meta_member));
            if (!meta.name.empty()) found.push_back({meta.name, meta.version, "zip", path});
          } catch (const Failure&) {
            // Not a package we can read: not offered.
          }
        }
      }
    }
  }
  return found;
}

// The packages that the wrapped lib/ directories provide, by name, read as
// data from their pkgIndex.tcl ("package ifneeded") and teapot.txt files.
std::set<std::string> ProvidedByKit(const Disk& disk, const Files& files) {
  static const std::regex index_name(R"(^lib/[^/]+/pkgIndex\.tcl$)");
  static const std::regex teapot_name(R"(^lib/[^/]+/teapot\.txt$)");
  static const std::regex ifneeded(R"(package\s+ifneeded\s+[{"]?([^\s{}"\[\]$]+))");
  std::set<std::string> provided;
  for (const auto& [name, source] : files) {
    if (source.path.empty()) continue;
    if (std::regex_match(name, index_name)) {
      std::string text = ReadFile(source.path, disk);
      for (auto it = std::sregex_iterator(text.begin(), text.end(), ifneeded); it != std::sregex_iterator(); ++it)
        provided.insert((*it)[1]);
    } else if (std::regex_match(name, teapot_name)) {
      Meta meta = MetaOf(ReadFile(source.path, disk));
      if (!meta.name.empty()) provided.insert(meta.name);
    }
  }
  return provided;
}

struct Wrapper {
  explicit Wrapper(Disk& disk) : disk(disk) {}
  Disk& disk;
  tcl::Host host;
  Files files;
  std::vector<Package> inventory;
  std::set<std::string> provided;
  std::set<std::string> done;
  bool follow = false;

  bool Satisfies(const std::string& version, const Words& requirement) {
    if (requirement.empty()) return true;
    for (const auto& req : requirement) {
      try {
        if (host.VSatisfies(version, req)) return true;
      } catch (const Failure&) {
      }
    }
    return false;
  }

  void AddPackage(const std::string& name, const Words& requirement) {
    if (name == "Tcl" || name == "Tk" || done.count(name)) return;
    done.insert(name);
    if (provided.count(name)) return;
    const Package* best = nullptr;
    for (const auto& pkg : inventory) {
      if (pkg.name != name || !Satisfies(pkg.version, requirement)) continue;
      if (!best || host.VCompare(pkg.version, best->version) > 0) best = &pkg;
    }
    if (!best) {
      std::string ref = name;
      for (const auto& r : requirement) ref += " " + r;
      Fail("package \"" + ref + "\" is not in the repositories given with -archive");
    }
    Package pkg = *best;
    std::string top = "lib/" + pkg.name + pkg.version;
    CheckRelative(top);
    Words needs;
    if (pkg.kind == "dir") {
      AddTree(disk, files, pkg.location, top);
      needs = MetaOf(ReadFile(pkg.location + "/teapot.txt", disk)).needs;
    } else if (pkg.kind == "tm") {
      // A module becomes a package directory with an index of its own.
      std::string tm = fs::path(pkg.location).filename().string();
      FileInfo info;
      if (int err = disk.Stat(pkg.location, true, info)) RaisePosix(err, "couldn't open \"" + pkg.location + "\": ");
      AddDiskFile(files, top + "/" + tm, pkg.location, info);
      Source index;
      index.data = "package ifneeded " + tcl::QuoteElement(pkg.name) + " " + tcl::QuoteElement(pkg.version) +
                   " [list source [file join $dir " + tcl::QuoteElement(tm) + "]]\n";
      index.mtime = info.mtime;
      files[top + "/pkgIndex.tcl"] = std::move(index);
    } else {
      auto bytes = ReadZip(disk, pkg.location);
      ZipReader z = ZipReader::Parse(*bytes);
      for (const auto& m : z.Members()) {
        if (!m.name.empty() && m.name.back() == '/') continue;
        CheckRelative(std::string(m.name));
        // Copied as stored, so checked now: a damaged package would
        // otherwise make a kit that every runner refuses.
        z.Check(m);
        Source s;
        s.zip = bytes;
        s.member = m;
        s.raw = z.Raw(m);
        s.mtime = m.mtime;
        s.mode = m.mode & 07777 ? m.mode & 07777 : 0644;
        files[top + "/" + std::string(m.name)] = std::move(s);
      }
      if (const ZipMember* meta = FindMember(z, "teapot.txt")) needs = MetaOf(z.Extract(*meta)).needs;
    }
    if (follow) {
      for (const auto& ref : needs) {
        Words words = Split(Tighten(ref), ' ');
        if (words.empty() || words[0].empty()) continue;
        AddPackage(words[0], Words(words.begin() + 1, words.end()));
      }
    }
  }
};

constexpr const char* kUsage =
    "usage: tclapp <main.tcl> ?<file>...? ?-archive <dir>...? -out <file> ?-prefix <basekit>? ?-follow? "
    "?-pkgref <ref>...?";

}  // namespace

void Wrap(const Words& args, Disk& disk, std::ostream& out_stream) {
  Words patterns, archives, refs;
  std::string out, prefix;
  Wrapper w(disk);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    auto value = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : ""; };
    if (word == "-archive") archives.push_back(value());
    else if (word == "-out") out = value();
    else if (word == "-prefix") prefix = value();
    else if (word == "-follow") w.follow = true;
    else if (word == "-pkgref") refs.push_back(value());
    else if (!word.empty() && word[0] == '-') Fail("unknown option \"" + word + "\"");
    else patterns.push_back(word);
  }
  if (out.empty() || patterns.empty()) Fail(kUsage);

  const std::string main = patterns[0];
  CheckRelative(main);
  // The main script is a file, named as it is: brackets or stars in its
  // name are not a pattern.
  {
    FileInfo info;
    int err = disk.Stat(main, true, info);
    if (err == ENOENT || err == ENOTDIR || (err == 0 && info.kind != FileInfo::kRegular))
      Fail("no main script \"" + main + "\"");
    if (err) RaisePosix(err, "couldn't open \"" + main + "\": ");
    AddDiskFile(w.files, KitName(main), main, info);
  }
  for (std::size_t i = 1; i < patterns.size(); ++i) {
    const std::string& pattern = patterns[i];
    CheckRelative(pattern);
    // Matched in the current directory as [glob] matches, but a file or
    // directory that cannot be examined there is named, not left out.
    Words paths = GlobTails(disk, "", pattern);
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      CheckRelative(path);
      std::string name = KitName(path);
      CheckRelative(name);
      AddPath(disk, w.files, path, name);
    }
  }
  if (!refs.empty()) {
    w.provided = ProvidedByKit(disk, w.files);
    w.inventory = Inventory(disk, archives);
    for (const auto& ref : refs) {
      Words words;
      for (const auto& word : Split(Tighten(ref), ' '))
        if (!word.empty()) words.push_back(word);
      if (words.empty()) continue;
      w.AddPackage(words[0], Words(words.begin() + 1, words.end()));
    }
  }
  const std::size_t wrapped = w.files.size();

  // main.tcl starts the main script where it lies in the kit.
  const std::string main_name = KitName(main);
  if (main_name != "main.tcl") {
    if (w.files.count("main.tcl")) Fail("cannot wrap \"main.tcl\": the kit's start script has that name");
    Source stub;
    stub.data = "# Starts the application wrapped in this kit.\nsource [file join [file dirname [info script]] " +
                tcl::QuoteElement(main_name) + "]\n";
    stub.mtime = w.files.at(main_name).mtime;
    w.files["main.tcl"] = std::move(stub);
  }

  // The head of the file: a starkit's script, or the basekit's executable
  // with the members of its own archive to be copied into ours.
  std::string head;
  std::string basekit;
  std::unique_ptr<ZipReader> base;
  if (prefix.empty()) {
    head = StarkitHeader();
  } else {
    try {
      basekit = ReadBinary(prefix, disk);
    } catch (const Failure& f) {
      Fail("cannot read the basekit: " + f.message());
    }
    try {
      base = std::make_unique<ZipReader>(ZipReader::Parse(basekit));
      head = basekit.substr(0, base->ArchiveStart());
    } catch (const Failure&) {
      // A basekit without a zip of its own is taken as it is; a script
      // basekit runs the kit's start-up script before it reaches the zip.
      head = basekit;
      if (StartsWith(head, "#!")) {
        if (head.back() != '\n') head += '\n';
        head += KitScript() + "\x1a";
      }
    }
  }

  // Directory entries for every directory that holds a wrapped file, each
  // with the newest time of what it holds.
  std::map<std::string, std::int64_t> dirs;
  for (const auto& [name, source] : w.files) {
    for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
      auto [it, added] = dirs.emplace(name.substr(0, at + 1), source.mtime);
      if (!added) it->second = std::max(it->second, source.mtime);
    }
  }
  std::map<std::string, const Source*> entries;
  for (const auto& [name, source] : w.files) entries[name] = &source;
  for (const auto& [name, mtime] : dirs) entries[name] = nullptr;

  // The wrapper writes where it is told: its scope is the whole disk.
  WriteScope scope("/", disk);
  OutputFile file(scope, out);
  file.Write(head);
  ZipWriterOptions options;
  options.clamp = SourceDateEpoch();
  // A Windows program whose zip ends the file exactly is taken for a zip by
  // file(1) and the like; a comment moves the end record off the last bytes.
  if (StartsWith(head, "MZ")) options.comment = "starpack";
  ZipWriter zip(file.fd(), options, disk);
  if (base) {
    for (const auto& m : base->Members()) {
      if (entries.count(std::string(m.name))) continue;
      base->Check(m);
      zip.AddRaw(m, base->Raw(m));
    }
  }
  for (const auto& [name, source] : entries) {
    if (!source) zip.AddDirectory(name, dirs.at(name));
    else if (!source->path.empty()) zip.AddFile(name, source->path, source->size, source->mtime, source->mode);
    else if (source->zip) {
      ZipMember m = source->member;
      m.name = name;
      zip.AddRaw(m, source->raw);
    } else {
      zip.AddData(name, source->data, source->mtime, source->mode);
    }
  }
  zip.Finish();
  file.Commit(0755);
  out_stream << "Wrapped " << wrapped << " files into " << NormalizePath(disk, out, "", ProcessHome()) << "\n";
}

}  // namespace wendle::tclapp
