// The project tree: its root, the project file and the metadata it declares.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/files.h"
#include "support/template.h"
#include "support/util.h"

namespace wendle {



/// What project.wendle declares.
struct ProjectInfo {
  std::string name, version, description;
  std::string homepage = "https://www.example.com/my-project";
  Words apps;
  std::map<std::string, std::string> exetype;  ///< by app: "kit" or "exe"
  std::map<std::string, bool> gui;             ///< by app
  Words provides;
  Words requirements = {"Tcl"};
  std::map<std::string, std::string> require_version = {{"Tcl", "8.6"}};
  std::map<std::string, bool> require_local = {{"Tcl", false}};
  Words dists;
  std::map<std::string, std::string> distpat;  ///< by dist: the pattern list as written
};

/// The Tcl shell whose version the project's requirement is checked against.
struct TclShell {
  std::function<void()> prefetch;        ///< starts learning the version ahead of need
  std::function<std::string()> path;     ///< "" when the shell cannot be found
  std::function<std::string()> version;  ///< "" when it cannot be learned
  /// Whether that version satisfies a requirement by [package vsatisfies],
  /// failing as it fails; when not given, the run's Tcl is asked.
  std::function<bool(const std::string& version, const std::string& requirement)> satisfies;
};

/// How LoadText reads a project file.
enum class ProjectReader { kPlainFirst, kSandbox };

class Project {
 public:
  Project(Context& ctx, TclShell shell) : ctx_(ctx), shell_(std::move(shell)) {}

  static constexpr const char* kFileName = "project.wendle";

  // --- Root and paths ---
  /// Walks up from the run's cwd to the nearest directory holding
  /// project.wendle; returns InTree().  Later calls return the first result.
  bool FindRoot();
  /// True once a root is known.
  bool InTree() const { return intree_.value_or(false); }
  /// Makes dir (absolute) the root of a project being created: creates it and
  /// makes it the run's working directory.
  void NewRoot(const std::string& dir);
  /// The root made by NewRoot has been renamed to dir (absolute): makes dir
  /// the root and the run's working directory.
  void MovedRoot(const std::string& dir);
  /// The normalized root joined with the components.
  std::string Root(const Words& components = {}) const;
  /// Normalized paths matching the pattern components joined to the root,
  /// found on the run's disk as support/glob.h finds them.
  Words Glob(const Words& components) const;
  Words GlobFiles(const Words& components) const;
  Words GlobDirs(const Words& components) const;
  /// <root>/.wendle joined with the components; creates .wendle itself.
  /// FATAL where .wendle, or the path below it, leads outside the root.
  std::string WendleDir(const Words& components = {});
  /// The scope of every write in the project: the root.  Needs a known root.
  const WriteScope& Scope() const;

  // --- Loading ---
  /// Loads and validates project.wendle, then runs Check().
  void LoadInfo();
  /// Prints warnings when the environment's tclsh does not fit the project.
  void Check();

  // --- Metadata ---
  const ProjectInfo& info() const { return info_; }
  /// The whole metadata as a flat key/value list in a fixed order.
  Words Metadata() const;
  const std::string& Name() const { return info_.name; }
  const std::string& Version() const { return info_.version; }
  const std::string& Description() const { return info_.description; }
  /// "<project> <version>: <description>"
  std::string Header() const;
  bool GotInfo() const { return !info_.name.empty(); }
  bool GotApp() const { return !info_.apps.empty(); }
  /// A Tcl list with the one element <root>/lib.
  std::string LibPath() const;

  const Words& AppNames() const { return info_.apps; }
  std::string AppLoader(const std::string& app) const;
  std::string AppExeType(const std::string& app) const;
  bool AppGui(const std::string& app) const;
  /// The built application's file name; platform "" means the current one.
  std::string AppExeName(const std::string& app, const std::string& platform = "");

  const Words& ProvideNames() const { return info_.provides; }
  std::string ProvideZipFile(const std::string& lib) const;

  /// Required packages; without all, Tcl and Tk are left out.
  Words RequireNames(bool all = false) const;
  std::string RequireVersion(const std::string& pkg) const;
  bool RequireLocal(const std::string& pkg) const;

  const Words& DistNames() const { return info_.dists; }
  /// The name with every "%platform" replaced; platform "" means the current one.
  std::string DistExpand(const std::string& dist, const std::string& platform = "");
  std::string DistPatterns(const std::string& dist) const;

  /// Evaluates a project file's text into the metadata (for LoadInfo and
  /// tests).  kPlainFirst reads a file of literal statements without a
  /// sandbox; kSandbox always evaluates it in one (to compare the two).
  void LoadText(const std::string& text, ProjectReader reader = ProjectReader::kPlainFirst);

 private:
  std::string DistExpandName(const std::string& name, const std::string& platform);

  /// Whether Tcl reads the text as a version number.
  bool ReadsAsVersion(const std::string& version);

  Context& ctx_;
  TclShell shell_;
  std::optional<bool> intree_;
  std::string root_;
  mutable std::optional<WriteScope> scope_;
  ProjectInfo info_;
};

/// Writes each (path, content) pair below the project root, within its scope.
inline void GenTree(const Project& project, const SubstTable& files) {
  GenTree(project.Scope(), project.Root(), files);
}

}  // namespace wendle
