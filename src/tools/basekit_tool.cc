// The basekit tool: lists, fetches and removes foreign basekits.
#include "environment/basekit.h"
#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/tcl.h"

namespace wendle {

namespace {

// The table for the development environment's Tcl version; bad options are
// the user's to see.
Table TableFor(Run& run, const Words& options) {
  std::string version = run.env.VersionOf("tclsh");
  try {
    return run.basekit.GetTable(version, options);
  } catch (const Failure& failure) {
    // An option the table does not know, such as "-local", fails with the code INVALID; made
    // fatal, it reaches the user as a plain message. Other codes travel on, since the bare throw
    // passes on the same exception.
    if (failure.code() == "INVALID") Fatal(failure.message());
    throw;
  }
}

void List(Run& run, const Words& options) {
  // Goes out before the table is asked for, so a bad option or a failed lookup is reported below
  // this heading.
  run.out << "Finding basekits at " << kRepositoryHost << "...\n\n";
  Table table = SortTable(TableFor(run, options),
                          {{"platform"}, {"version", "-decreasing"}, {"tcltk"}, {"threaded"}, {"name"}});
  run.out << "Platforms for which cross-platform builds can be done:\n\n";
  FormatOptions format;
  format.sep = "  ";
  format.columns = {"platform", "version", "name", "tcltk", "source"};
  format.show_headers = true;
  // Each column is compared with the row above by itself: a win32-ix86 row that follows a linux
  // row of the same version shows its platform but no version.
  format.skipsame = {"platform", "version"};
  PutsTable(run.out, table, format);
}

// The records of the table that match the three patterns, after the
// "Locating"/"Removing" header.
Table Matching(Run& run, const std::string& title, const Words& patterns, const std::string& source) {
  // The patterns are indexed unchecked; Execute has made sure that there are three.
  run.out << title << "\n"
          << "   Name:     " << patterns[0] << "\n"
          << "   Version:  " << patterns[1] << "\n"
          << "   Platform: " << patterns[2] << "\n\n";
  Table table = FilterTable(TableFor(run, {"-source", source}),
                            {{"name", patterns[0]}, {"version", patterns[1]}, {"platform", patterns[2]}});
  // Callers can count on at least one row, as an empty match ends the command here.
  if (table.empty()) Fatal("Wendle found no basekits that match the criteria.");
  return table;
}

void GetKits(Run& run, const Words& patterns) {
  for (const Row& row : Matching(run, "Locating basekits:", patterns, "web")) {
    try {
      run.teacup.GetKit(row.Get("name"), row.Get("version"), row.Get("platform"));
    } catch (const Failure& failure) {
      // A fatal failure already has its text for the user; others get the heading below. Both end
      // the loop, and nothing here undoes the kits fetched before.
      if (failure.code() == "FATAL") throw;
      Fatal("Could not retrieve basekit:\n=> " + failure.message());
    }
  }
}

void RemoveKits(Run& run, const Words& patterns) {
  for (const Row& row : Matching(run, "Removing basekits:", patterns, "local")) {
    std::string path = run.basekit.Get(row);
    const std::string& appname = row.Get("appname");
    run.out << "Removing basekit: " << appname << "\n";
    // A kit that is already gone counts as removed, hence the exception for ENOENT. Other errors
    // end the loop: kits removed earlier are not restored, later ones are left alone.
    if (int err = run.disk->Remove(path); err != 0 && err != ENOENT)
      FatalPosix(err, "Could not remove basekit " + appname + "\n=> error deleting \"" + path + "\": ");
  }
}

void Execute(Run& run, const Words& args) {
  Words rest = args;
  // No words at all means "list". Options need the subcommand in front of them: "-source" as the
  // first word would be refused as an unknown subcommand.
  std::string sub = rest.empty() ? "list" : Lshift(rest);
  if (sub == "list") {
    List(run, rest);
  } else if (sub == "get") {
    CheckArgs("wendle basekit get", 3, 3, "name version platform", rest);
    GetKits(run, rest);
  } else if (sub == "remove") {
    CheckArgs("wendle basekit remove", 3, 3, "name version platform", rest);
    RemoveKits(run, rest);
  } else {
    Fatal("Unknown subcommand: \"" + sub + "\"");
  }
}

}  // namespace

// A const at namespace scope is local to its file unless declared extern. The limits let any
// number of words through, so Execute checks the count for "get" and "remove" itself.
extern const ToolDef kBasekitTool = {
    "basekit",
    "Basekit Manager",
    0,
    kNoLimit,
    "?<subcommand>? ?<name>...?",
    false,
    R"(
    Wendle builds standalone executables by appending the project's code
    to a "basekit", a single-file Tcl interpreter.  Basekits for the
    current platform usually come with the Tcl distribution; alternatively,
    they can be specified using 'wendle config'.

    This command manages basekits for other platforms, which can be used
    to build your apps for those platforms from your current development
    environment.  See the help for 'wendle build' for details on how to do
    so.  These basekits are referred to as "foreign basekits".

    Wendle comes with basekits for win32-x86_64 (console and Tk) and for
    linux-unknown-aarch64 (console), beside those for the current
    platform; its repository client offers them together with those of
    the repository it is pointed at ('teacup remote'), which stands for
    repository.example.org below.  No macosx-* basekits are provided.

    wendle basekit
        Lists all available basekits for other platforms and the 
        configured Tcl version (see 'wendle env'), and indicates 
        whether they are on the local disk or at repository.example.org.

    wendle basekit get <name> <version> <platform>
        Retrieves the stated basekit(s) from repository.example.org and
        saves it locally.  The arguments can contain wildcards; all
        matching basekits are retrieved.

    wendle basekit remove <name> <version> <platform>
        Removes the specific basekit(s) from the local cache. 
        The arguments can contain wildcards; all matching basekits 
        are removed.
)",
    &Execute,
};

}  // namespace wendle
