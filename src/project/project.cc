#include "project/project.h"

#include <algorithm>
#include <filesystem>

#include "project/version.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/glob.h"
#include "support/plain_script.h"
#include "support/smartinterp.h"
#include "support/tcl.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {
const std::string kPlatformToken = "%platform";

// A failure of the project file's script, where it happened and why.
std::string ProblemAt(size_t line, const std::string& message) {
  if (line == 0) return "Error in project.wendle: " + message;
  return "Error in project.wendle at line " + std::to_string(line) + ": " + message;
}

// Project files larger than this are always evaluated in the sandbox, whose
// limits bound what their statements cost.
constexpr size_t kMaxPlainProjectBytes = size_t{64} << 10;

// The search resumes behind each token in the source name, so inserted text is not scanned again.
// For "install-%platform" and "win32-ix86" the token is found at 8, out becomes
// "install-win32-ix86", pos becomes 17, and the rest is empty.
std::string ReplaceToken(const std::string& name, const std::string& platform) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = name.find(kPlatformToken, pos);
    if (at == std::string::npos) break;
    out += name.substr(pos, at - pos) + platform;
    pos = at + kPlatformToken.size();
  }
  return out + name.substr(pos);
}
}  // namespace

bool Project::FindRoot() {
  if (intree_) return *intree_;
  intree_ = false;
  fs::path dir = fs::path(ctx_.cwd).lexically_normal();
  if (!dir.has_filename() && dir != dir.root_path()) dir = dir.parent_path();  // a trailing "/"
  while (true) {
    if (Exists(*ctx_.disk, (dir / kFileName).string())) {
      // The working directory comes from getcwd, which has no symbolic links
      // or "." steps, so its ancestors are normalized already.
      root_ = dir.lexically_normal().string();
      intree_ = true;
      break;
    }
    fs::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) break;
    dir = parent;
  }
  return *intree_;
}

void Project::NewRoot(const std::string& dir) {
  Precond(!InTree(), "newroot called inside a project tree");
  if (int err = ctx_.disk->MakeDirs(dir)) RaisePosix(err, "can't create directory \"" + dir + "\": ");
  root_ = dir;
  ctx_.cwd = dir;
  intree_ = true;
}

void Project::MovedRoot(const std::string& dir) {
  Precond(InTree(), "movedroot called outside a project tree");
  root_ = dir;
  ctx_.cwd = dir;
}

std::string Project::Root(const Words& components) const {
  Precond(!root_.empty(), "project root is not known");
  std::string path = root_;
  for (const auto& c : components) path += "/" + c;
  return components.empty() ? ctx_.Normalize(root_) : ctx_.Normalize(path);
}

Words Project::Glob(const Words& components) const {
  Precond(!root_.empty(), "project root is not known");
  // The root is searched literally; only the components are patterns.
  Words out;
  for (const auto& tail : GlobTails(*ctx_.disk, root_, Join(components, "/")))
    out.push_back(ctx_.Normalize(root_ + "/" + tail));
  return out;
}

Words Project::GlobFiles(const Words& components) const {
  Words out;
  for (const auto& p : Glob(components)) {
    if (IsFile(*ctx_.disk, p)) out.push_back(p);
  }
  return out;
}

Words Project::GlobDirs(const Words& components) const {
  Words out;
  for (const auto& p : Glob(components)) {
    if (IsDirectory(*ctx_.disk, p)) out.push_back(p);
  }
  return out;
}

const WriteScope& Project::Scope() const {
  Precond(!root_.empty(), "project root is not known");
  if (!scope_ || scope_->root() != root_) scope_.emplace(root_, *ctx_.disk);
  return *scope_;
}

std::string Project::WendleDir(const Words& components) {
  std::string dir = Root({".wendle"});
  Scope().Check(dir);
  if (!IsDirectory(*ctx_.disk, dir)) {
    if (int err = ctx_.disk->MakeDirs(dir)) RaisePosix(err, "can't create directory \"" + dir + "\": ");
  }
  if (components.empty()) return dir;
  Words all = {".wendle"};
  all.insert(all.end(), components.begin(), components.end());
  // What goes there (build logs, built packages) is written by other
  // programs too, so the path itself must stay in the tree.
  std::string path = Root(all);
  Scope().Check(path);
  return path;
}

void Project::LoadInfo() {
  Precond(!root_.empty(), "project root is not known");
  // The environment check needs the Tcl shell's version: ask for it now, so
  // the shell starts while the project file is read and evaluated.
  shell_.prefetch();
  std::string text;
  try {
    text = ReadFile(Root({kFileName}), *ctx_.disk);
  } catch (const Failure& f) {
    // A project.wendle that is a directory or unreadable is the user's to mend.
    if (!StartsWith(f.code(), "POSIX ")) throw;
    Fatal("Cannot read the project file: " + f.message());
  }
  // A byte order mark, as editors on Windows write, is no part of the script:
  // Tcl's [source] reads past it too.
  if (StartsWith(text, "\xEF\xBB\xBF")) text.erase(0, 3);
  LoadText(text);
  Check();
}

void Project::LoadText(const std::string& text, ProjectReader reader) {
  std::string source = root_.empty() ? std::string(kFileName) : Root({kFileName});
  bool seen_project = false;
  struct Statement {
    const char* name;
    const char* syntax;
    int min, max;
    SmartInterp::HostOp op;
  };
  std::vector<Statement> statements;
  auto define = [&](const char* name, const char* syntax, int min, int max, SmartInterp::HostOp op) {
    statements.push_back({name, syntax, min, max, std::move(op)});
  };

  define("project", "project version description", 3, 3, [&](const Words& a) {
    Require(!seen_project, "Multiple \"project\" statements in file", "SYNTAX");
    std::string name = Prepare("project", a[0]).Required().File();
    std::string version = Prepare("version", a[1]).Type(version::Validate);
    std::string description = Prepare("description", a[2]).Required().TightenValue();
    seen_project = true;
    info_.name = name;
    info_.version = version;
    info_.description = description;
    return std::string();
  });
  define("homepage", "url", 1, 1, [&](const Words& a) {
    info_.homepage = Prepare("url", a[0]).value();
    return std::string();
  });
  define("app", "name ?options...?", 1, kNoLimit, [&](const Words& a) {
    Words opts(a.begin() + 1, a.end());
    bool gui = false;
    std::string exetype = "kit";
    ForOption(opts, [&](const std::string& opt) {
      if (opt == "-gui") gui = true;
      else if (opt == "-exetype") exetype = Prepare("exetype", Lshift(opts)).OneOf({"kit", "exe"}).value();
      else return false;
      return true;
    }, true);
    std::string name = Prepare("name", a[0]).Required().File();
    Ladd(info_.apps, {name});
    info_.exetype[name] = exetype;
    info_.gui[name] = gui;
    return std::string();
  });
  define("provide", "name", 1, 1, [&](const Words& a) {
    std::string name = Prepare("name", a[0]).Required().File();
    Ladd(info_.provides, {name});
    return std::string();
  });
  define("require", "name version ?options?", 2, kNoLimit, [&](const Words& a) {
    Words opts(a.begin() + 2, a.end());
    bool local = false;
    ForOption(opts, [&](const std::string& opt) {
      if (opt != "-local") return false;
      local = true;
      return true;
    }, true);
    std::string name = Prepare("name", a[0]).Required();
    std::string rqmt = Prepare("version", a[1]).Type(version::ValidateRqmt);
    Ladd(info_.requirements, {name});
    info_.require_version[name] = rqmt;
    info_.require_local[name] = local;
    return std::string();
  });
  define("dist", "name patterns", 2, 2, [&](const Words& a) {
    std::string name = Prepare("name", a[0]).Required();
    // The name with "%platform" expanded must be a valid file name.  The
    // platform identifier itself always is one, and computing it is slow, so
    // it is only computed for the message of a name that fails the check.
    try {
      Prepare("testname", ReplaceToken(name, "x")).File();
    } catch (const Failure&) {
      Prepare("testname", DistExpandName(name, "")).File();
    }
    Require(std::find(info_.dists.begin(), info_.dists.end(), name) == info_.dists.end(),
            "Duplicate distribution: \"" + name + "\"", "SYNTAX");
    info_.dists.push_back(name);
    info_.distpat[name] = a[1];
    return std::string();
  });

  if (size_t line = tcl::SubstitutionLimitLine(text)) Fatal(ProblemAt(line, "too many nested substitutions"));
  // A file of literal statements is read without a sandbox.  Anything else,
  // and any statement that fails, is left to the sandbox from the start, so
  // that what such a file does, and every message, is the interpreter's.
  bool read = false;
  if (reader == ProjectReader::kPlainFirst && text.size() <= kMaxPlainProjectBytes) {
    if (auto commands = ReadPlainScript(text, {.quoted_words = true})) {
      const ProjectInfo before = info_;
      read = std::all_of(commands->begin(), commands->end(), [&](const Words& words) {
        auto it = std::find_if(statements.begin(), statements.end(),
                               [&](const Statement& s) { return words[0] == s.name; });
        const int n = static_cast<int>(words.size()) - 1;
        if (it == statements.end() || n < it->min || (it->max >= 0 && n > it->max)) return false;
        try {
          it->op(Words(words.begin() + 1, words.end()));
          return true;
        } catch (const Failure&) {
          return false;
        }
      });
      if (!read) {
        info_ = before;
        seen_project = false;
      }
    }
  }
  if (!read) {
    SmartInterp sandbox(ctx_.tcl, SmartInterp::Commands::kNone, source);
    sandbox.Bound(source, text.size());
    for (auto& s : statements) sandbox.SmartAlias(s.name, s.syntax, s.min, s.max, std::move(s.op));
    try {
      sandbox.Eval(text);
    } catch (const Failure& f) {
      const std::string& code = f.code();
      if (code == "INVALID" || code == "SYNTAX" || code == "USER" || StartsWith(code, "TCL LOOKUP COMMAND"))
        Fatal("Error in project.wendle: " + f.message());
      // Whatever else the file does wrong (a missing brace, an unknown
      // variable) is the user's to mend too: where and what, in Tcl's words.
      if (code == "FATAL" || code == "ASSERT") throw;
      Fatal(ProblemAt(f.line(), f.message()));
    }
  }
  if (!seen_project)
    Fatal("The project.wendle file doesn't define a project.\nPlease add a \"project\" statement.");
}

// The result of comparing the text with itself is ignored; what counts is whether the comparison
// raises a Failure.
bool Project::ReadsAsVersion(const std::string& version) {
  try {
    ctx_.tcl.VCompare(version, version);
    return true;
  } catch (const Failure&) {
    return false;
  }
}

void Project::Check() {
  std::string tclsh = shell_.path();
  if (tclsh.empty()) {
    ctx_.out << "WARNING: Wendle cannot find the platform tclsh; it isn't\n"
                "on the PATH.  Please install ActiveTcl, or identify the\n"
                "correct tclsh using 'wendle config helper.tclsh'.\n\n";
    return;
  }
  std::string version = shell_.version();
  auto unknown = [&] {
    ctx_.out << "WARNING: Wendle cannot identify the version of the \n"
                "current tclsh.  This implies that Wendle cannot execute\n"
                "it.  Please verify that the tclsh is working properly.\n\n";
  };
  if (version.empty()) return unknown();
  std::string rqmt = RequireVersion("Tcl");
  bool satisfied;
  try {
    satisfied = shell_.satisfies ? shell_.satisfies(version, rqmt) : ctx_.tcl.VSatisfies(version, rqmt);
  } catch (const Failure&) {
    // A shell that answers with something other than a version number cannot
    // be checked either; it must not stop every command, "config set" included.
    if (!ReadsAsVersion(version)) return unknown();
    throw;
  }
  if (!satisfied) {
    ctx_.out << "WARNING: Your project requires Tcl " << rqmt << ", but the current\n"
             << "tclsh is for Tcl " << version << ".  Please change your requirement,\n"
             << "or install the desired version of Tcl.\n\n";
  }
}

// Lists are quoted into single words, which keeps the result in key and value pairs. Per-item keys
// join a prefix and a name, as in "exetype-demo", and follow declaration order. The at() calls
// rely on each handler filling its list and maps together.
Words Project::Metadata() const {
  auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  Words m = {"project", info_.name, "version", info_.version, "description", info_.description,
             "homepage", info_.homepage, "apps", tcl::ListQuote(info_.apps)};
  for (const auto& app : info_.apps) {
    m.insert(m.end(), {"exetype-" + app, info_.exetype.at(app), "gui-" + app, flag(info_.gui.at(app))});
  }
  m.insert(m.end(), {"provides", tcl::ListQuote(info_.provides), "requires", tcl::ListQuote(info_.requirements)});
  for (const auto& pkg : info_.requirements) {
    m.insert(m.end(), {"version-" + pkg, info_.require_version.at(pkg), "local-" + pkg,
                       flag(info_.require_local.at(pkg))});
  }
  m.insert(m.end(), {"dists", tcl::ListQuote(info_.dists)});
  for (const auto& d : info_.dists) m.insert(m.end(), {"distpat-" + d, info_.distpat.at(d)});
  return m;
}

std::string Project::Header() const { return info_.name + " " + info_.version + ": " + info_.description; }

// Quoting keeps a root with spaces in its path a single list element.
std::string Project::LibPath() const { return tcl::ListQuote({Root({"lib"})}); }

namespace {
// Raises a precondition failure naming the kind and key when nothing was declared, instead of
// inventing an entry. The returned reference points into the map.
template <typename Map>
const typename Map::mapped_type& Lookup(const Map& map, const std::string& key, const char* what) {
  auto it = map.find(key);
  Precond(it != map.end(), std::string("undeclared ") + what + ": \"" + key + "\"");
  return it->second;
}
}  // namespace

std::string Project::AppLoader(const std::string& app) const { return Root({"bin", app + ".tcl"}); }
std::string Project::AppExeType(const std::string& app) const { return Lookup(info_.exetype, app, "application"); }
bool Project::AppGui(const std::string& app) const { return Lookup(info_.gui, app, "application"); }

// A kit ignores the requested platform, and an "exe" app asked for "tcl" also gets a kit name. For
// version 1.2, demo on "win32-ix86" gives "demo-1.2-win32-ix86.exe", while the kit demogui gives
// "demogui-1.2.kit".
std::string Project::AppExeName(const std::string& app, const std::string& platform) {
  std::string plat = platform;
  if (AppExeType(app) == "kit") plat = "tcl";
  else if (plat.empty()) plat = ctx_.tcl.PlatformId();
  std::string base = app + "-" + info_.version;
  if (plat == "tcl") return base + ".kit";
  std::string name = base + "-" + plat;
  if (StartsWith(plat, "win32-")) name += ".exe";
  return name;
}

std::string Project::ProvideZipFile(const std::string& lib) const {
  return "package-" + lib + "-" + info_.version + "-tcl.zip";
}

// Works on a copy, so the declared list keeps Tcl and Tk.
Words Project::RequireNames(bool all) const {
  if (all) return info_.requirements;
  Words names = info_.requirements;
  return Ldelete(names, {"Tcl", "Tk"});
}

std::string Project::RequireVersion(const std::string& pkg) const {
  return Lookup(info_.require_version, pkg, "package");
}
bool Project::RequireLocal(const std::string& pkg) const { return Lookup(info_.require_local, pkg, "package"); }


// Names without the token return early, which spares them the slow platform lookup.
std::string Project::DistExpandName(const std::string& name, const std::string& platform) {
  if (name.find(kPlatformToken) == std::string::npos) return name;
  return ReplaceToken(name, platform.empty() ? ctx_.tcl.PlatformId() : platform);
}

std::string Project::DistExpand(const std::string& dist, const std::string& platform) {
  // The value is dropped; the call is here to reject a distribution that was not declared.
  Lookup(info_.distpat, dist, "distribution");
  return DistExpandName(dist, platform);
}

std::string Project::DistPatterns(const std::string& dist) const { return Lookup(info_.distpat, dist, "distribution"); }

}  // namespace wendle
