/*
 * Builds a project's deliverables by running external tools: BuildLib hands a library directory to
 * the package generator, and BuildApp hands an application to the wrapper. Both take their context
 * from the Delivery passed in; the generator's output is captured and printed, while the wrapper's
 * goes to a log that WrapperSaid searches for a reason after a failure. Before a tool starts, the
 * checks on indexes, versions and shared libraries print warnings that do not stop the build,
 * though a Tcl source that cannot be read does. WarnUndeclaredRequires is called by neither
 * builder and is left to the caller.
 */
#include "delivery/build.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "delivery/sources.h"
#include "environment/basekit.h"
#include "support/elf.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/process.h"
#include "support/smartinterp.h"
#include "support/tcl.h"

namespace fs = std::filesystem;

namespace wendle::build {

namespace {

// Removes at most one newline, as Tcl's exec does, so "a\n\n" becomes "a\n" and an empty text
// stays empty.
std::string Chop(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Runs a child with its standard output captured, failing as Tcl's exec
// does: the message carries what the child wrote, else why it failed.
std::string CaptureOutput(const Delivery& d, const Words& argv) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.env = &d.ctx.environ;
  spec.cwd = d.ctx.cwd;
  spec.streams = Streams::kCapture;
  ProcessResult r = d.processes.Run(spec);
  // Anything on standard error counts as failure even when the exit status is 0, which is exec's
  // rule. The message puts standard output first: out "x\n" with err "bad\n" gives "x\nbad". With
  // nothing on standard error, FailureReason supplies the second part.
  if (!r.ok() || !r.err.empty()) {
    std::string code = FailureCode(r);
    std::string message = r.started ? Chop(r.out) : "";
    std::string said = r.err.empty() ? FailureReason(r) : Chop(r.err);
    if (!message.empty()) message += "\n";
    throw Failure(code, message + said);
  }
  return Chop(r.out);
}

// A package index only declares, in well under a millisecond; these bounds
// stop one that does more.
constexpr int kIndexCommandLimit = 100000;
constexpr long kIndexTimeLimitMs = 500;

// Packages that a basekit and every Tcl installation carry: Tcl and Tk with
// the packages of their own libraries.
const std::set<std::string>& BundledPackages() {
  // Being local to the function, the set is built on the first call and lives until the program
  // ends, so the returned reference stays valid.
  static const std::set<std::string> names = {"Tcl",      "Tk",       "TclOO",   "Ttk",
                                              "http",     "msgcat",   "opt",     "platform",
                                              "platform::shell", "tcltest"};
  return names;
}

// Follows links, unlike the first look AddTclFiles takes at an entry, so a link to a regular file
// passes and a link to a directory does not.
bool IsRegularFile(const Delivery& d, const std::string& path) {
  FileInfo info;
  return StatFound(d.ctx.disk->Stat(path, true, info), path) && info.kind == FileInfo::kRegular;
}

// A file of the project that the build reads; one that cannot be read stops
// it with the reason.
std::string ReadSource(const Delivery& d, const std::string& path, bool binary = false) {
  try {
    return binary ? ReadBinary(path, *d.ctx.disk) : ReadFile(path, *d.ctx.disk);
  } catch (const Failure& f) {
    // Failures with a POSIX code become FATAL with their message unchanged; other failures pass
    // through with their own code.
    if (StartsWith(f.code(), "POSIX ")) Fatal(f.message());
    throw;
  }
}

// Adds the *.tcl files below dir, without following links to directories.
void AddTclFiles(const Delivery& d, const std::string& dir, Words& files) {
  Words names;
  // List returns an errno value, 0 for success. A directory that does not exist, or a path that is
  // no directory, simply adds no files, so a provided library without a directory is not an error
  // here.
  if (int err = d.ctx.disk->List(dir, names)) {
    if (err == ENOENT || err == ENOTDIR) return;
    FatalPosix(err, "couldn't read directory \"" + dir + "/\": ");
  }
  for (const auto& name : names) {
    const std::string path = dir + "/" + name;
    FileInfo info;
    // The entry is examined without following links. A link to a directory therefore shows up as a
    // link and is not descended into, which also keeps a link that points back up the tree from
    // causing endless recursion.
    if (!StatFound(d.ctx.disk->Stat(path, false, info), path)) continue;
    // Directories are tested first, so one named "x.tcl" is searched and not taken as a source. A
    // file named just ".tcl" is four characters long and is left out.
    if (info.kind == FileInfo::kDirectory) {
      AddTclFiles(d, path, files);
    } else if (name.size() > 4 && name.ends_with(".tcl") &&
               (info.kind == FileInfo::kRegular || (info.kind == FileInfo::kLink && IsRegularFile(d, path)))) {
      files.push_back(path);
    }
  }
}

// The *.tcl files below dir, sorted, without following links to directories.
Words TclFiles(const Delivery& d, const std::string& dir) {
  Words files;
  AddTclFiles(d, dir, files);
  // Sorting whole paths makes the order independent of how the disk lists entries. The order of
  // warnings and the "first use" that WarnUndeclaredRequires reports depend on it.
  std::sort(files.begin(), files.end());
  return files;
}

// Evaluates the commands of a script one at a time, going on after a command
// that fails; stops where the script no longer parses.
void EvalEach(Tcl_Interp* interp, const std::string& script) {
  const char* at = script.c_str();
  const char* end = at + script.size();
  while (at < end) {
    Tcl_Parse parse;
    // With a null interpreter a syntax error leaves no message behind. Tcl_FreeParse is needed
    // only after TCL_OK, so this early return leaks nothing.
    if (Tcl_ParseCommand(nullptr, at, static_cast<int>(end - at), 0, &parse) != TCL_OK) return;
    // The result code is dropped on purpose: a failing command must not hide the ones after it. A
    // size of 0 means that only blanks or comments were left.
    if (parse.commandSize > 0) Tcl_EvalEx(interp, parse.commandStart, parse.commandSize, TCL_EVAL_GLOBAL);
    // commandSize includes the newline or semicolon that ends the command, so the sum is where the
    // next command starts.
    const char* next = parse.commandStart + parse.commandSize;
    Tcl_FreeParse(&parse);
    // Stops if the parser made no progress, which would otherwise loop forever, or once a limit is
    // exceeded, since further commands would fail as well.
    if (next <= at || Tcl_LimitExceeded(interp)) return;
    at = next;
  }
}

}  // namespace

std::set<std::string> IndexPackages(const Delivery& d, const std::string& dir, const std::string& text) {
  // Must be declared before the interpreter: the "package" alias holds a reference to this set,
  // and locals are destroyed in reverse order.
  std::set<std::string> declared;
  SmartInterp interp(d.ctx.tcl, SmartInterp::Commands::kNone);
  Tcl_Interp* child = interp.interp();
  // Setting a limit's value does not switch it on; the Tcl_LimitTypeSet call after it does. The
  // same holds for the time limit below.
  Tcl_LimitSetCommands(child, kIndexCommandLimit);
  Tcl_LimitTypeSet(child, TCL_LIMIT_COMMANDS);
  // Tcl takes the time limit as an absolute moment, so the allowance is added to the current time.
  // With 500 ms, 0 seconds and 500000 microseconds are added; starting at 700000 microseconds
  // gives 1200000, which is carried over to one more second and 200000.
  Tcl_Time until;
  Tcl_GetTime(&until);
  until.sec += kIndexTimeLimitMs / 1000;
  until.usec += (kIndexTimeLimitMs % 1000) * 1000;
  if (until.usec >= 1000000) {
    until.sec += 1;
    until.usec -= 1000000;
  }
  Tcl_LimitSetTime(child, &until);
  Tcl_LimitTypeSet(child, TCL_LIMIT_TIME);

  interp.SmartAlias("package", "option ?arg ...?", 1, -1, [&declared](const Words& args) -> std::string {
    // The declaring form has four words after "package": ifneeded, name, version and script. The
    // three-word form is a query and declares nothing. The script is not evaluated, and other
    // subcommands return an empty string.
    if (args[0] == "ifneeded" && args.size() >= 4) declared.insert(args[1]);
    return "";
  });
  interp.SmartAlias("list", "?arg ...?", 0, -1, [](const Words& args) { return tcl::ListQuote(args); });
  interp.SmartAlias("file", "option ?arg ...?", 1, -1, [&d](const Words& args) -> std::string {
    // These subcommands compute on path names and run in the host interpreter, as the child has no
    // "file" of its own. Any other, such as "file exists", raises an error, and EvalEach passes
    // over the command containing it.
    static const std::set<std::string> pure = {"join", "dirname", "tail", "rootname", "extension", "split"};
    if (!pure.count(args[0])) throw Failure("NONE", "file " + args[0] + " is not available here");
    Words cmd = {"file"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return tcl::Invoke(d.ctx.tcl.interp(), cmd);
  });
  interp.SmartAlias("if", "expr1 ?then? body1 ?elseif expr2 ?then? body2 ...? ?else? ?bodyN?", 2, -1,
                    [child](const Words& args) -> std::string {
                      // if cond ?then? body {elseif cond ?then? body}* ?else? ?body?
                      size_t i = 1;
                      // args[0], the first condition, is skipped by starting at 1. For "if c b1
                      // elseif d b2 else b3", b1 at index 1 is evaluated, "elseif" at 2 jumps over
                      // d to b2 at 4, and "else" at 5 steps on to b3 at 6.
                      while (i < args.size()) {
                        if (args[i] == "then" || args[i] == "else") ++i;
                        if (i >= args.size()) break;
                        if (args[i] == "elseif") {
                          i += 2;
                          continue;
                        }
                        // Bodies run in the same child, so nested commands use up the same limits,
                        // and an error inside one body does not keep the next from being read.
                        EvalEach(child, args[i++]);
                      }
                      return "";
                    });
  interp.SmartAlias("return", "?arg ...?", 0, -1, [](const Words&) { return std::string(); });
  // Index scripts build their paths from $dir, as Tcl sets it when it sources them. Without it, a
  // typical "package ifneeded" line would fail in substitution and its package would seem
  // undeclared.
  Tcl_SetVar2(child, "dir", nullptr, dir.c_str(), TCL_GLOBAL_ONLY);
  EvalEach(child, text);
  return declared;
}

std::string IndexWarning(const Delivery& d, const std::string& lib) {
  std::string dir = d.project.Root({"lib", lib});
  std::string index = dir + "/pkgIndex.tcl";
  if (!IsRegularFile(d, index)) {
    return "Warning: no pkgIndex.tcl in " + dir + "; package " + lib + " cannot be loaded from it";
  }
  // An index that exists but cannot be read stops the build in ReadSource and yields no warning.
  // The name must match exactly, including case.
  if (IndexPackages(d, dir, ReadSource(d, index)).count(lib)) return "";
  return "Warning: " + index + " has no \"package ifneeded " + lib + "\"; package " + lib +
         " cannot be loaded from it";
}

void WarnUndeclaredRequires(const Delivery& d) {
  Project& project = d.project;
  Words files;
  // Without applications, just the directories of the provided libraries are examined; with one,
  // all of lib/ can end up in it, so all of lib/ is read together with the loaders that exist.
  if (project.AppNames().empty()) {
    for (const auto& lib : project.ProvideNames()) Ladd(files, TclFiles(d, project.Root({"lib", lib})));
  } else {
    Ladd(files, TclFiles(d, project.Root({"lib"})));
    for (const auto& app : project.AppNames())
      if (IsRegularFile(d, project.AppLoader(app))) Ladd(files, {project.AppLoader(app)});
  }
  std::set<std::string> known(BundledPackages());
  for (const auto& name : project.RequireNames(true)) known.insert(name);
  for (const auto& name : project.ProvideNames()) known.insert(name);
  struct Use {
    std::string file;
    int line;
  };
  // Uses are collected first and judged after all files are read, because a "package provide" in a
  // later file must still cover a "require" in an earlier one.
  std::vector<std::pair<std::string, Use>> uses;  // in order of first use
  for (const auto& file : files) {
    for (const auto& cmd : sources::PackageCommands(ReadSource(d, file))) {
      if (cmd.sub != "require") {
        known.insert(cmd.name);
      } else if (!cmd.optional) {
        uses.push_back({cmd.name, {file, cmd.line}});
      }
    }
  }
  // One line for each undeclared package, and one for all the sub-packages
  // of one module (tcllib's textutil::split and textutil::expander).
  std::set<std::string> warned;
  std::vector<std::pair<std::string, std::string>> lines;  // module, text
  for (const auto& [name, use] : uses) {
    // The insert fails for a name already reported, so later uses of the same package are dropped
    // and the first file and line stand.
    if (known.count(name) || !warned.insert(name).second) continue;
    const size_t sep = name.find("::");
    // "textutil::split" has the module "textutil". A name without "::", or one that begins with
    // it, gets an empty module and a line of its own.
    const std::string module = sep == std::string::npos || sep == 0 ? "" : name.substr(0, sep);
    auto same = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == module; });
    // The lookup may match an earlier line whose module is also empty, so the module is tested
    // too; otherwise unrelated packages would be joined in one warning.
    if (!module.empty() && same != lines.end()) {
      same->second += ", nor \"require " + name + "\" (at " + use.file + ":" + std::to_string(use.line) + ")";
      continue;
    }
    lines.emplace_back(module,
                       "Warning: \"package require " + name + "\" at " + use.file + ":" + std::to_string(use.line) +
                           ", but project.wendle has no \"require " + name + "\"");
  }
  for (const auto& line : lines) d.ctx.out << line.second << "\n";
}

std::string TeapotTxt(const std::string& lib, const std::string& version, const Words& needs) {
  std::string text = "Package          " + lib + " " + version +
                     "\n"
                     "Meta entrykeep \n"
                     "Meta included    *\n"
                     "Meta platform    tcl";
  // Quoting keeps a name and its requirement together as one list element, so "Tk 8.6" is written
  // as "{Tk 8.6}". The text ends without a newline.
  for (const auto& ref : needs) text += "\nMeta require     " + tcl::QuoteElement(ref);
  return text;
}

Words VersionWarnings(const Delivery& d, const std::string& lib) {
  Words warnings;
  const std::string version = d.project.Version();
  for (const auto& file : TclFiles(d, d.project.Root({"lib", lib}))) {
    for (const auto& cmd : sources::PackageCommands(ReadSource(d, file))) {
      if (cmd.sub == "require" || cmd.name != lib || cmd.version.empty()) continue;
      // Stays false when VCompare throws, so a version that Tcl cannot parse is reported as
      // differing. Declarations without a version were skipped above.
      bool same = false;
      try {
        same = d.ctx.tcl.VCompare(cmd.version, version) == 0;
      } catch (const Failure&) {
      }
      if (!same)
        warnings.push_back("Warning: " + file + ":" + std::to_string(cmd.line) + " declares package " + lib + " " +
                           cmd.version + ", but project.wendle gives it version " + version);
    }
  }
  return warnings;
}

namespace {

// What every machine that runs a starpack has: the C library and the loader
// (glibc's own libraries); for Tk the X Window System's family too.
bool SystemLibrary(const std::string& name, bool gui) {
  // Entries are matched as prefixes to cover version suffixes: "libc.so" accepts "libc.so.6" but
  // not "libcrypt.so.1", and "libX" accepts "libX11.so.6".
  static const char* const kSystem[] = {"libc.so",  "libm.so",    "libdl.so",    "libpthread.so", "librt.so",
                                        "libutil.so", "libresolv.so", "ld-linux", "linux-vdso.so", "libgcc_s.so"};
  static const char* const kX11[] = {"libX", "libxcb", "libfontconfig.so", "libfreetype.so", "libexpat.so"};
  for (const char* prefix : kSystem)
    if (StartsWith(name, prefix)) return true;
  if (gui)
    for (const char* prefix : kX11)
      if (StartsWith(name, prefix)) return true;
  return false;
}

}  // namespace

Words MissingLibraryWarnings(const Delivery& d, const std::string& app, const std::string& basekit) {
  Project& project = d.project;
  const bool gui = project.AppGui(app);
  std::set<std::string> present;
  try {
    // What the basekit needs itself is counted as present, since it could not start on a machine
    // without those libraries.
    if (auto needed = elf::Needed(ReadBinary(basekit, *d.ctx.disk))) present.insert(needed->begin(), needed->end());
  } catch (const Failure&) {
    // A basekit that cannot be read fails the wrapper, which says so.
  }
  // The wrapper takes lib/*/* and lib/*/*/*; shared libraries among them are
  // what the starpack carries.
  Words files = project.Glob({"lib", "*", "*"});
  Ladd(files, project.Glob({"lib", "*", "*", "*"}));
  std::vector<std::pair<std::string, Words>> libraries;
  for (const auto& file : files) {
    const std::string name = fs::path(file).filename().string();
    // Looks for ".so" anywhere in the name, so that versioned files such as "libfoo.so.1" are
    // included.
    if (name.find(".so") == std::string::npos || !IsRegularFile(d, file)) continue;
    // Recorded before the file is read, so a library that cannot be read still satisfies others
    // that need it. The needs are compared only after this loop, when all names are known, which
    // makes the order of the files irrelevant.
    present.insert(name);
    std::string bytes;
    try {
      bytes = ReadBinary(file, *d.ctx.disk);
    } catch (const Failure&) {
      continue;
    }
    if (auto needed = elf::Needed(bytes)) libraries.emplace_back(file, *needed);
  }
  Words warnings;
  for (const auto& [file, needed] : libraries)
    for (const auto& lib : needed)
      if (!present.count(lib) && !SystemLibrary(lib, gui))
        warnings.push_back("Warning: " + file + " needs " + lib + ", which neither the basekit nor the starpack of " +
                           app + " holds");
  return warnings;
}

void BuildLib(const Delivery& d, const std::string& lib) {
  Project& project = d.project;
  std::string libdir = project.Root({"lib", lib});
  // What the project requires, the library requires: an application that
  // requires the library gets it with the library (-follow, teacup install).
  Words needs;
  // Each entry joins name and requirement with a space, for example "Tk 8.6", the form TeapotTxt
  // expects.
  for (const auto& pkg : project.RequireNames()) needs.push_back(pkg + " " + project.RequireVersion(pkg));
  WriteFile(project.Scope(), libdir + "/teapot.txt", TeapotTxt(lib, project.Version(), needs));
  std::string teapot = project.WendleDir({"teapot"});
  if (int err = d.ctx.disk->MakeDirs(teapot)) RaisePosix(err, "can't create directory \"" + teapot + "\": ");
  d.ctx.out << "\nBuilding lib " << lib << ":\n";
  std::string warning = IndexWarning(d, lib);
  if (!warning.empty()) d.ctx.out << warning << "\n";
  for (const auto& line : VersionWarnings(d, lib)) d.ctx.out << line << "\n";
  // Throws if the generator fails or writes to standard error, in which case its output is carried
  // in the failure and not printed below. The teapot directory and teapot.txt must be in place by
  // now, as both paths are handed over here.
  std::string output = CaptureOutput(d, {d.env.PathTo("teapot-pkg"), "generate", "-t", "zip", "-o", teapot, libdir});
  d.ctx.out << output << "\n";
}

void BuildAllLibs(const Delivery& d) {
  // A failure in one library leaves the loop, so the later ones are not built.
  for (const auto& lib : d.project.ProvideNames()) BuildLib(d, lib);
}

// Why the wrapper failed, in its own words where it gave any: a wrapper
// that exits with an error says why in the last line it writes.
std::string WrapperSaid(const Disk& disk, const ProcessResult& r, const std::string& log) {
  constexpr size_t kMaxReason = 400;
  // After a timeout or a signal the last line of the log is just where the output broke off, not a
  // reason, so FailureReason answers instead. It also does so when the log is unreadable or blank.
  if (r.started && !r.timed_out && r.signal == 0) {
    std::string text;
    try {
      text = ReadFile(log, disk);
    } catch (const Failure&) {
    }
    Words lines = Split(text, '\n');
    // Searches backwards for a line that is not blank: "start\nerror: x\n\n" yields "error: x". A
    // line over 400 bytes is cut there and gets "..." appended.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      std::string line = Trim(*it);
      if (line.empty()) continue;
      return line.size() > kMaxReason ? line.substr(0, kMaxReason) + "..." : line;
    }
  }
  return FailureReason(r);
}

Words WrapperCommand(const Delivery& d, const std::string& app, const Row* kdict) {
  Project& project = d.project;
  bool exe = project.AppExeType(app) == "exe";
  std::string current = exe ? d.ctx.tcl.PlatformId() : "";
  // A starkit is always "tcl", whatever kdict says. For a starpack the platform comes from kdict
  // if given, else it is the current one.
  std::string platform = !exe ? "tcl" : kdict ? kdict->Get("platform") : current;
  std::string file = project.AppExeName(app, platform);
  std::string out = project.Root({"bin", file});
  bool gui = project.AppGui(app);
  d.ctx.out << "Building " << (gui ? "GUI" : "Console") << " app " << app << " as " << file << "\n";

  // The inputs are relative to the project root, so the command has to run there, as BuildApp
  // arranges; the output path is absolute. The deeper pattern is added only if something matches
  // it.
  Words argv = {d.env.PathTo("tclapp"), "bin/" + app + ".tcl", "lib/*/*"};
  if (!project.Glob({"lib", "*", "*", "*"}).empty()) argv.push_back("lib/*/*/*");
  for (const auto& repo : d.teacup.Repos()) {
    argv.push_back("-archive");
    argv.push_back(repo);
  }
  argv.push_back("-out");
  argv.push_back(out);
  if (exe) {
    std::string basekit;
    // A kdict for the current platform still leads to the local basekit. In the other branch kdict
    // cannot be null, because without it platform equals current.
    if (platform == current) basekit = d.env.PathTo(gui ? "basekit.tk" : "basekit.tcl");
    else basekit = d.basekit.Get(*kdict);
    if (basekit.empty()) Fatal("Error building app " + app + ": no basekit found.");
    d.ctx.out << "Basekit: " << basekit << "\n";
    for (const auto& line : MissingLibraryWarnings(d, app, basekit)) d.ctx.out << line << "\n";
    argv.push_back("-prefix");
    argv.push_back(basekit);
  }
  argv.push_back("-follow");
  for (const auto& pkg : project.RequireNames()) {
    argv.push_back("-pkgref");
    // Name and requirement form a single argument with a space inside, not two arguments.
    argv.push_back(pkg + " " + project.RequireVersion(pkg));
  }
  return argv;
}

void BuildApp(const Delivery& d, const std::string& app, const Row* kdict) {
  // Comes before the log is opened, so a missing basekit fails the build without touching the
  // previous log.
  Words argv = WrapperCommand(d, app, kdict);
  ProcessSpec spec;
  spec.argv = argv;
  spec.env = &d.ctx.environ;
  spec.cwd = d.project.Root();
  spec.streams = Streams::kLog;
  // The log is written like every other file: a killed run leaves the last
  // one whole, and the new one is in place before its message names it.
  const std::string log = d.project.WendleDir({"build_" + app + ".log"});
  OutputFile file(d.project.Scope(), log);
  spec.log_fd = file.fd();
  ProcessResult r = d.processes.Run(spec);
  // Must follow the run, as the wrapper writes to this file's descriptor, and precede the check
  // below, where WrapperSaid reads the log by its final path.
  file.Commit();
  if (!r.ok())
    Fatal("Error building app " + app + ": " + WrapperSaid(*d.ctx.disk, r, log) + "\nSee " + log + " for details.");
}

void BuildAllApps(const Delivery& d) {
  // No basekit record is passed, which selects the current platform. The first application that
  // fails ends the loop.
  for (const auto& app : d.project.AppNames()) BuildApp(d, app);
}

}  // namespace wendle::build
