#include "environment/basekit.h"

#include <cerrno>

#include "support/failure.h"
#include "support/files.h"
#include "support/glob.h"
#include "support/os.h"
#include "support/tcl.h"

namespace wendle {

namespace {

const char* kNamePattern = "^application-(base-(tcl|tk)(-thread)?)-([0-9.]+)-(.+)$";
const char* kRepositoryNames[] = {"base-tcl-thread", "base-tk-thread", "base-tcl", "base-tk"};

// A column of a listing record; a missing one fails as Tcl's dict get does.
const std::string& Column(const Row& row, const std::string& key) {
  if (!row.Has(key))
    throw Failure("TCL LOOKUP DICT " + tcl::QuoteElement(key), "key \"" + key + "\" not known in dictionary");
  return row.Get(key);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size test must come first: for a text shorter than the suffix the unsigned subtraction
  // would wrap and compare would throw.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The tcltk and threaded columns come from the name alone: base-tk-thread gives tk and yes,
// base-tcl gives tcl and no.
Row Record(const std::string& name, const std::string& version, const std::string& platform,
           const std::string& appname, const std::string& source) {
  return Row{{"name", name},
             {"version", version},
             {"platform", platform},
             {"tcltk", StartsWith(name, "base-tk") ? "tk" : "tcl"},
             {"threaded", EndsWith(name, "-thread") ? "yes" : "no"},
             {"appname", appname},
             {"source", source}};
}

bool HasAppname(const Table& table, const std::string& appname) {
  for (const Row& row : table)
    if (row.Get("appname") == appname) return true;
  return false;
}

}  // namespace

std::string Basekit::CacheDir() const { return ctx_.Normalize(env_.AppData({"basekits"}), ctx_.cwd); }

Basekit::Parsed Basekit::ParseName(const std::string& file_name) {
  Tcl_Interp* interp = ctx_.tcl.interp();
  std::string name = file_name;
  if (tcl::Invoke(interp, {"file", "extension", name}) == ".exe") name.resize(name.size() - 4);
  Words groups = tcl::ListSplit(tcl::Invoke(interp, {"regexp", "-inline", "--", kNamePattern, name}));
  Parsed parsed;
  if (groups.size() != 6) return parsed;
  parsed.ok = true;
  parsed.name = groups[1];
  parsed.tcltk = groups[2];
  parsed.version = groups[4];
  parsed.platform = groups[5];
  return parsed;
}

Table Basekit::CachedRecords(const std::string& ver) {
  Table table;
  std::string dir = CacheDir();
  // As [glob]: a cache directory that cannot be examined holds nothing.
  const GlobOptions tcl_glob = {.unexamined = GlobOptions::kPassOver};
  for (const auto& file : GlobTails(*ctx_.disk, dir, "application-*-" + ver + ".*", tcl_glob)) {
    Parsed p = ParseName(file);
    if (!p.ok) {
      ctx_.out << "Warning: found basekit with non-canonical name in \nlocal cache:\n=> " << dir + "/" + file
               << "\n";
      continue;
    }
    table.push_back(Record(p.name, p.version, p.platform, file, "local"));
  }
  return table;
}

Table Basekit::RepositoryRecords(const std::string& ver) {
  Table table;
  for (const char* kitname : kRepositoryNames) {
    for (const Row& row : teacup_.List({"--is", "application", "--all-platforms", kitname})) {
      const std::string& version = Column(row, "version");
      if (Verxy(version) != ver) continue;
      const std::string& name = Column(row, "name");
      const std::string& platform = Column(row, "platform");
      std::string appname = os::ExeFile("application-" + name + "-" + version + "-" + platform, env_.flavor);
      // The repository's words become a file name in the cache: a record that
      // would name a path elsewhere is not offered.
      if (appname.find_first_of(std::string("/\\\0", 3)) != std::string::npos) continue;
      table.push_back(Record(name, version, platform, appname, "web"));
    }
  }
  return table;
}

Table Basekit::GetTable(const std::string& ver, Words options) {
  std::string source = "all";
  ForOption(options, [&](const std::string& option) {
    if (option != "-source") return false;
    source = Lshift(options);
    return true;
  });
  std::string xy = Verxy(ver);
  Table table;
  if (source == "local" || source == "all") table = CachedRecords(xy);
  if (source == "web" || source == "all") {
    // The test runs against the table as it grows, so a cached file hides the repository's record
    // of the same appname, and a name the repository gives twice is taken once.
    for (Row& row : RepositoryRecords(xy))
      if (!HasAppname(table, row.Get("appname"))) table.push_back(std::move(row));
  }
  return table;
}

std::string Basekit::Get(const Row& kdict) {
  if (kdict.Get("source") == "web") {
    try {
      teacup_.GetKit(kdict.Get("name"), kdict.Get("version"), kdict.Get("platform"));
    } catch (const Failure& failure) {
      // A missing client is reported as such; a client that fails is the fetch failing.
      if (failure.code() == "FATAL") throw;
      Fatal("Could not retrieve basekit:\n=> " + failure.message());
    }
  }
  std::string path = CacheDir() + "/" + kdict.Get("appname");
  FileInfo info;
  int err = ctx_.disk->Stat(path, true, info);
  if (err == 0 && info.kind == FileInfo::kRegular) return path;
  // One that cannot be examined is not simply missing: say why.
  if (err && err != ENOENT && err != ENOTDIR) FatalPosix(err, "Basekit is not available: could not read \"" + path + "\": ");
  Fatal("Basekit is not available.");
}

}  // namespace wendle
