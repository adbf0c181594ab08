// The basekit: a Tcl (or, built with WENDLE_TK, a Tk) shell that carries its
// script library in the zip appended to itself.  At start it mounts that zip
// at its own path and takes everything from there; an application wrapped
// into the same zip as main.tcl makes it a starpack, otherwise it is a shell
// like tclsh (or wish).
#ifdef _WIN32
// Tcl's and Tk's entry points take the wide arguments of wmain (-municode
// defines these too).
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif
#include <tcl.h>
#ifdef WENDLE_TK
#include <tk.h>
#endif

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "archive/zipfs.h"
#include "support/failure.h"

// Tcl's own (internal, exported) hook: a script that Tcl_Init runs in every
// interpreter before init.tcl.
extern "C" const char* TclSetPreInitScript(const char* script);

namespace {

std::string root;        // where the executable's own archive is mounted
bool starpack = false;   // the archive holds main.tcl

// Where Tcl looks for a package it has not seen, it reads the package index
// of every directory on auto_path, the machine's included, and only then
// chooses.  A kit run by the basekit holds its own packages: those are
// looked for first, in the Tcl modules and package indexes inside mounted
// archives (in the order Tcl reads them: auto_path from its end), and the
// machine's directories are read only for a package that no archive holds,
// or holds in no version asked for.  Read for another package, the machine's
// versions of a package an archive holds, the same versions included, do not
// displace the archive's.  Safe
// interpreters keep Tcl's own search.
const char* const kInsideFirst = R"TCL(namespace eval ::wendle {
    # package name -> the versions of it found inside archives
    variable held [dict create]
}
proc ::wendle::Inside {path} {
    expr {![catch {file system $path} fs] && [lindex $fs 0] eq "zip"}
}
proc ::wendle::Registered {} {
    set all [dict create]
    foreach name [package names] { dict set all $name [package versions $name] }
    return $all
}
proc ::wendle::ReadIndex {file} {
    global auto_path env
    set dir [file dirname $file]
    try {
        source $file
    } trap {POSIX EACCES} {} {
    } on error msg {
        tclLog "error reading package index file $file: $msg"
    }
}
proc ::wendle::ReadArchives {name} {
    global auto_path
    if {[info exists ::tcl::tm::paths]} {
        set root [file dirname [string map {:: /} $name]]
        if {$root eq "."} { set root "" }
        foreach path $::tcl::tm::paths {
            if {![Inside $path]} continue
            set strip [llength [file split $path]]
            foreach file [glob -nocomplain -directory [file join $path $root] *.tm] {
                set module [join [lrange [file split $file] $strip end] ::]
                if {![regexp -- $::tcl::tm::pkgpattern $module -> pkg version]
                        || [catch {package vcompare $version 0}]
                        || [package ifneeded $pkg $version] ne ""} continue
                package ifneeded $pkg $version \
                    "[list package provide $pkg $version];[list source -encoding utf-8 $file]"
            }
        }
    }
    # An index may add directories to auto_path: those inside are read too.
    set seen {}
    while 1 {
        set todo {}
        foreach dir [lreverse $auto_path] {
            if {$dir ni $seen && $dir ni $todo && [Inside $dir]} { lappend todo $dir }
        }
        if {![llength $todo]} break
        foreach dir $todo {
            lappend seen $dir
            foreach file [list {*}[glob -nocomplain -directory $dir -join * pkgIndex.tcl] \
                              [file join $dir pkgIndex.tcl]] {
                if {[file isfile $file]} { ReadIndex $file }
            }
        }
    }
}
proc ::wendle::Satisfied {name reqs} {
    foreach version [package versions $name] {
        if {![llength $reqs] || [package vsatisfies $version {*}$reqs]} { return 1 }
    }
    return 0
}
proc ::wendle::PackageUnknown {original name args} {
    variable held
    if {[interp issafe]} { return [uplevel 1 $original [linsert $args 0 $name]] }
    set before [Registered]
    ReadArchives $name
    dict for {pkg versions} [Registered] {
        foreach version $versions {
            if {![dict exists $before $pkg] || $version ni [dict get $before $pkg]} {
                dict lappend held $pkg $version
            }
        }
    }
    if {[Satisfied $name $args]} return
    # What the machine's indexes add to, or change in, a package held
    # inside is taken back, unless that package is the one looked for.
    set known [dict create]
    dict for {pkg versions} $held {
        if {$pkg eq $name || [package provide $pkg] ne ""} continue
        dict set known $pkg [Scripts $pkg]
    }
    uplevel 1 $original [linsert $args 0 $name]
    dict for {pkg scripts} $known {
        if {[package provide $pkg] ne "" || [Scripts $pkg] eq $scripts} continue
        package forget $pkg
        foreach {version script} $scripts { package ifneeded $pkg $version $script }
    }
}
proc ::wendle::Scripts {pkg} {
    set scripts {}
    foreach version [package versions $pkg] { lappend scripts $version [package ifneeded $pkg $version] }
    return $scripts
}
)TCL";

int AppInit(Tcl_Interp* interp) {
  // The library's paths are set by the start-up script of every
  // interpreter (see main).
  const std::string tcl_library = root + "/lib/tcl8.6";
  if (Tcl_Init(interp) != TCL_OK) return TCL_ERROR;

  // Encodings come from the library inside too; the system encoding may be
  // one that could only be loaded now.
  Tcl_Obj* dirs = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, dirs, Tcl_NewStringObj((tcl_library + "/encoding").c_str(), -1));
  Tcl_SetEncodingSearchPath(dirs);
  Tcl_DString env;
  Tcl_GetEncodingNameFromEnvironment(&env);
  if (std::string(Tcl_DStringValue(&env)) != Tcl_GetEncodingName(nullptr))
    Tcl_SetSystemEncoding(nullptr, Tcl_DStringValue(&env));
  Tcl_DStringFree(&env);

  Tcl_Obj* lib = Tcl_NewStringObj((root + "/lib").c_str(), -1);
  Tcl_IncrRefCount(lib);
  Tcl_Obj* auto_path = Tcl_ObjGetVar2(interp, Tcl_NewStringObj("auto_path", -1), nullptr, TCL_GLOBAL_ONLY);
  bool listed = false;
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (auto_path && Tcl_ListObjGetElements(nullptr, auto_path, &n, &items) == TCL_OK)
    for (int i = 0; i < n; ++i) listed |= std::string(Tcl_GetString(items[i])) == Tcl_GetString(lib);
  if (!listed) Tcl_SetVar2Ex(interp, "auto_path", nullptr, lib, TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT);
  Tcl_DecrRefCount(lib);

  wendle::zipfs::CreateCommands(interp);
#ifdef WENDLE_TK
  if (Tk_Init(interp) != TCL_OK) {
    // Tk_Main would say so and still run the application, whose own
    // `package require Tk` then fails with a second, misleading message.
    if (starpack) {
      std::fprintf(stderr, "application-specific initialization failed: %s\n", Tcl_GetStringResult(interp));
      Tcl_Exit(1);
    }
    return TCL_ERROR;
  }
  Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
#ifdef _WIN32
  // As wish does: the shell's standard channels go to Tk's console window
  // (shown when it is interactive); an application keeps the handles it
  // was given.
  if (!starpack && Tk_CreateConsoleWindow(interp) != TCL_OK) return TCL_ERROR;
#endif
  Tcl_SetVar2(interp, "tcl_rcFileName", nullptr, "~/.wishrc", TCL_GLOBAL_ONLY);
#else
  Tcl_SetVar2(interp, "tcl_rcFileName", nullptr, "~/.tclshrc", TCL_GLOBAL_ONLY);
#endif
  return TCL_OK;
}

// The file the running program was started from.  The kernel knows it;
// Tcl guesses it from argv[0] and the PATH, which finds another program or
// none when we were started under another name (exec -a, a launcher).
// Tcl's name is kept where it leads to the same file (a link we were
// started through), else it becomes ours; `renamed` tells.  Without /proc,
// Tcl's guess is all there is.
#ifdef _WIN32
// Windows tells a program its own file; the name is kept with "/"
// separators, as Tcl writes paths.
std::string Self(bool* renamed) {
  *renamed = false;
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) return "";
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    wide.resize(wide.size() * 2);
  }
  int len = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string self(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), self.data(), len, nullptr, nullptr);
  for (char& c : self)
    if (c == '\\') c = '/';
  return self;
}
#else
std::string Self(const char* argv0, bool* renamed) {
  *renamed = false;
  const char* name = Tcl_GetNameOfExecutable();
  const bool named = name && *name && access(name, R_OK) == 0;
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return named ? name : argv0 ? argv0 : "";
  const std::string exe(buf, static_cast<std::size_t>(n));
  char real[PATH_MAX];
  if (named && realpath(name, real) && exe == real) return name;
  *renamed = true;
  return exe;
}
#endif

// A member found damaged when it is read ends the program as it would have
// at the mount, had its stored bytes shown it: with one line naming the
// archive and the member, and status 1.  What the application wrote before
// goes first.
void Damaged(const std::string& file, const std::string& message) {
  if (Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT)) Tcl_Flush(out);
  std::fprintf(stderr, "%s: %s\n", file.c_str(), message.c_str());
  Tcl_Exit(1);
}

// True for bytes of ASCII alone, without NUL.
bool Ascii(std::string_view bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    if ((w & kHighs) || ((w - kOnes) & ~w & kHighs)) return false;
  }
  for (; i < bytes.size(); ++i)
    if (bytes[i] == 0 || static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  return true;
}

// The words that source a script of the library inside.  Tcl's own are
// ASCII: read as they are, they are not converted from the system
// encoding, which would cost a start that requires nothing 8% of its
// instructions.  Any other is read as Tcl reads a script.
std::string Source(const std::string& root, const std::string& file) {
  const std::optional<std::string_view> bytes = wendle::zipfs::StoredBytes(root + "/lib/tcl8.6/" + file);
  return std::string("source ") + (bytes && Ascii(*bytes) ? "-encoding identity " : "") + "[file join $::tcl_library " +
         file + "]";
}

// Mounts the executable's own archive and prepares the interpreter's start;
// false (after saying why, under `name`) where it cannot run.
bool Start(const std::string& self, const char* name) {
  try {
    wendle::zipfs::Register();
    wendle::zipfs::OnDamage(Damaged);
    root = wendle::zipfs::MountFile(self);
  } catch (const wendle::Failure& f) {
    std::fprintf(stderr, "%s: %s\n", self.c_str(), f.message().c_str());
    return false;
  }
  if (!wendle::zipfs::IsFile(root + "/lib/tcl8.6/init.tcl")) {
    std::fprintf(stderr, "%s: the archive in \"%s\" holds no Tcl library (lib/tcl8.6/init.tcl is missing)\n", name,
                 self.c_str());
    return false;
  }
  const std::string main_tcl = root + "/main.tcl";
  if (wendle::zipfs::IsFile(main_tcl)) {
    starpack = true;
    // As tclsh runs a script: argv0 is the script, argv the arguments.
    Tcl_SetStartupScript(Tcl_NewStringObj(main_tcl.c_str(), -1), nullptr);
  }
  // The interpreters that the application creates ("interp create") take
  // the library inside as well, not the one that the machine may or may not
  // have; a starpack's do not look at the machine's packages either.  The
  // Tcl modules (msgcat, http, tcltest, ...) are the library's own too: the
  // module path that Tcl's tm.tcl sets up may name the directories of the
  // Tcl that the library came from, so it is put right.
  auto word = [](const std::string& value) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(value.c_str(), -1));
    std::string quoted = Tcl_GetString(list);
    Tcl_DecrRefCount(list);
    return quoted;
  };
  static std::string preinit;
  preinit = "set tcl_library " + word(root + "/lib/tcl8.6") + "\n";
#ifdef WENDLE_TK
  preinit += "set tk_library " + word(root + "/lib/tk8.6") + "\n";
  // Tk is linked in: a child interpreter loads it from here.
  preinit += "package ifneeded Tk " TK_PATCH_LEVEL " {load {} Tk}\n";
#endif
  // A starpack is self-contained: it does not look for packages where a
  // Tcl installed on the machine keeps them.
  if (starpack) preinit += "set tcl_pkgPath {}\n";
  // Tcl_Init runs tclInit after this script, where one is defined: ours
  // sources init.tcl from the library inside, and in a starpack then keeps
  // only the archive's own directories on auto_path (init.tcl also names
  // <directory of the program>/../lib, and TCLLIBPATH's directories, where
  // another copy of the application's packages may lie).
  preinit += "proc tclInit {} {\n"
             "    rename tclInit {}\n"
             "    uplevel #0 [list " + Source(root, "init.tcl") + "]\n";
  if (starpack)
    preinit += "    set ::auto_path [lmap d $::auto_path {\n"
               "        if {[string first " + word(root + "/") + " $d/] != 0} continue\n"
               "        set d\n"
               "    }]\n";
  preinit += "}\n";
  // Loading tm.tcl at once would nearly double the start of an application
  // that requires nothing, so its handler is a stand-in that loads it when a
  // package is first looked for, puts the path right, defines the search
  // inside archives (kInsideFirst, whose definitions alone would cost a
  // start that requires nothing 3% more) and puts it in front of tm.tcl's
  // handler, and hands on.  Its body runs in ::tcl::tm, where tm.tcl
  // defines a `list` of its own.
  preinit += "namespace eval ::tcl::tm {}\n"
             "proc ::tcl::tm::UnknownHandler args {\n"
             "    " + Source(root, "tm.tcl") + "\n"
             "    catch {apply {{root starpack} {\n"
             "        if {$starpack} {\n"
             "            foreach p [::tcl::tm::path list] {\n"
             "                if {[string first $root/ $p] != 0} { ::tcl::tm::path remove $p }\n"
             "            }\n"
             "        }\n"
             "        set own [file join $::tcl_library tcl8]\n"
             "        if {[file isdirectory $own]} { ::tcl::tm::path add $own }\n"
             "    }} " + word(root) + (starpack ? " 1" : " 0") + "}\n"
             "    uplevel #0 {" + std::string(kInsideFirst) + "}\n"
             "    rename ::tcl::tm::UnknownHandler ::tcl::tm::ModuleUnknown\n"
             "    proc ::tcl::tm::UnknownHandler {original name args} {\n"
             "        ::wendle::PackageUnknown [::list ::tcl::tm::ModuleUnknown $original] $name {*}$args\n"
             "    }\n"
             "    uplevel 1 [::list ::tcl::tm::UnknownHandler {*}$args]\n"
             "}\n";
  // Tcl keeps the pointer: the string lives as long as the program.
  TclSetPreInitScript(preinit.c_str());
  return true;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  Tcl_FindExecutable(nullptr);  // Windows tells Tcl the program's file itself
  bool renamed = false;
  const std::string self = Self(&renamed);
  if (!Start(self, self.c_str())) return 1;
#else
int main(int argc, char** argv) {
  Tcl_FindExecutable(argv[0]);
  bool renamed = false;
  const std::string self = Self(argv[0], &renamed);
  // Tcl_Main looks for the executable again from argv[0].
  if (renamed) {
    argv[0] = const_cast<char*>(self.c_str());
    Tcl_FindExecutable(argv[0]);
  }
  if (!Start(self, argv[0])) return 1;
#endif
#ifdef WENDLE_TK
  Tk_Main(argc, argv, AppInit);
#else
  Tcl_Main(argc, argv, AppInit);
#endif
  return 0;
}
