// The teapot tool: the state of the local repository, its contents, and the
// script that puts it right.
#include <map>

#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/os.h"
#include "support/template.h"

namespace wendle {

namespace {

// Shown when the teapot is writable and linked in both directions.
const char* kTextA = R"(
    The local teapot is writable, and is properly linked
    to the default Tcl shell.  

    Everything appears to be OK.
)";

// Shown for an unwritable teapot whose location is WendlePath().
const char* kTextB = R"(
    You are using a teapot in your home directory;
    you will need to make it writable.
)";

// Shown for an unwritable teapot at any other location.
const char* kTextC = R"(
    You need to create and link a teapot in your home
    directory.
)";

// Closes the report on every problem that gets past the missing-repository check.
const char* kTextD = R"(
    These problems need to be fixed.  Please execute 
    'wendle teapot fix'; it will tell you precisely what you
    need to do.
)";

const char* kNoUserName = R"(
    Wendle cannot determined your user name; none of the usual
    environment variables are set.  Please set USER to your
    user name, and try again.
)";

// The text speaks of a script still to be written, which fits EmitScript: it prints this before
// WriteFile runs.
const char* kBatchMessage = R"(
    Wendle has created a teapot repository in your home directory.
    It needs to be linked to the tclsh you are using; and it 
    appears that this will require admin privileges.  Wendle is
    about to write a batch file that you (or someone who has
    admin privileges) can use to take care of this.

    The script is here:
        %filename

    Run it, and then run 'wendle teapot' to check the results.
)";

const char* kBashMessage = R"(
    Wendle has created a teapot repository in your home directory.
    It needs to be linked to the tclsh you are using; and it 
    appears that this will require superuser privileges.  Wendle is
    about to write a bash script that you (or someone who has
    superuser privileges) can use to take care of this.

    The script is here:
        %filename

    Run it, and then run 'wendle teapot' to check the results.
)";

const char* kNoRepository = "There is no local teapot repository yet; run 'wendle teapot fix' to create one.";

void Puts(Run& run, const char* text) { run.out << Outdent(text) << "\n"; }

// Pads the label to 10 columns so that the values line up; "Location:" takes 9.
void Item(Run& run, const std::string& label, const std::string& value) {
  run.out << "    " << PadRight(label, 10) << " " << value << "\n";
}

void Status(Run& run) {
  Teapot& teapot = run.teapot;
  // Each line is printed as soon as its value is known, so that a missing
  // client or shell stops the display where it is needed.
  run.out << "Teapot Status:\n";
  std::string location = run.teacup.Repository();
  Item(run, "Location:", location);
  bool writable = teapot.Writable();
  Item(run, "Writable?", writable ? "Yes" : "No");
  // Before the first fix there is nothing to ask the client about links.
  if (!writable && !teapot.Exists()) Fatal(kNoRepository);
  // The links count as complete only when both directions exist; each is asked for by itself so
  // that the missing one can be named.
  bool teapot2shell = teapot.IsLinked(Teapot::Link::kTeapot2Shell);
  bool shell2teapot = teapot.IsLinked(Teapot::Link::kShell2Teapot);
  bool linked = teapot2shell && shell2teapot;
  Item(run, "Linked?", linked ? "Yes" : "No");
  if (!teapot2shell) run.out << "      The teapot is not linked to the tclsh.\n";
  if (!shell2teapot) run.out << "      The tclsh is not linked to the teapot.\n";
  run.out << "\n";

  if (writable && linked) {
    Puts(run, kTextA);
    return;
  }
  // An unwritable teapot is reported ahead of missing links: when both apply, this paragraph names
  // only the first, and the lines above have already told of the links.
  if (!writable) {
    run.out << "The local teapot is not writable.\n";
    Puts(run, location == teapot.WendlePath() ? kTextB : kTextC);
  } else {
    run.out << "The local teapot is not linked to the default Tcl shell.\n";
  }
  Puts(run, kTextD);
}

void List(Run& run) {
  run.out << "\n";
  Table records;
  try {
    records = run.teacup.List({"--at-default"});
  } catch (const Failure& f) {
    // The client cannot list a repository that is not there yet.
    if (f.code() != "FATAL" && !run.teapot.Exists()) Fatal(kNoRepository);
    // A failure with the code FATAL goes on unchanged, as does any failure while the repository
    // exists.
    throw;
  }
  // The return also guards records[0] below, which needs at least one record.
  if (records.empty()) {
    run.out << "The teapot is empty.\n";
    return;
  }
  static const std::map<std::string, std::string> kHeaders = {
      {"entity", "Entity Type"}, {"name", "Name"}, {"version", "Version"}, {"platform", "Platform"}};
  // kHeaders only supplies titles; the columns and their order come from the first record's keys.
  FormatOptions options;
  options.show_headers = true;
  options.headers = kHeaders;
  // The header line's columns; the unnamed column of surplus fields is not one.
  for (const auto& key : records[0].Keys())
    if (!key.empty()) options.columns.push_back(key);
  PutsTable(run.out, records, options);
}

// Gathers what the script needs, tells the user where it will be, then writes it. The user name is
// looked up first, so a missing one ends the run before the message or the file appears.
void EmitScript(Run& run) {
  bool windows = run.env.flavor == os::Flavor::kWindows;
  std::string user;
  if (!windows) {
    user = os::UserName(run.environ);
    if (user.empty()) Fatal(Outdent(kNoUserName));
  }
  std::string filename = run.env.AppData({windows ? "fixteapot.bat" : "fixteapot"});
  // On Windows the user name and the indexcache path are both passed as empty strings.
  std::string script = Teapot::FixScript(run.env.flavor, run.env.PathTo("teacup"), run.teapot.WendlePath(),
                                         run.env.PathTo("tclsh"), windows ? "" : run.env.PathOf("indexcache"), user);
  run.out << MapReplace(Outdent(windows ? kBatchMessage : kBashMessage), {{"%filename", filename}}) << "\n";
  // The user runs it by hand through the shell ("sudo bash <file>"); it is
  // not made executable.
  WriteFile(WriteScope(run.env.AppData(), *run.disk), filename, script);
}

// Stops early when the teapot is already in order. Otherwise the directory is created only if it
// is missing, but the script is written each time: a second "wendle teapot fix" while Ok() is
// still false skips Create and writes the script again.
void Fix(Run& run) {
  if (run.teapot.Ok()) {
    run.out << "Everything appears to be OK already.\n";
    return;
  }
  std::string wendlepath = run.teapot.WendlePath();
  if (!IsDirectory(*run.disk, wendlepath)) {
    run.out << "Creating " << wendlepath << "...\n";
    run.out << run.teacup.Create(wendlepath) << "\n";
    run.out << "OK.\n";
  }
  // The directory comes before the script, because the message printed with the script says that
  // the repository has been created.
  EmitScript(run);
}

void Execute(Run& run, const Words& args) {
  std::string sub = args.empty() ? "" : args[0];
  // The test is on args, not on sub: an empty argument, as in wendle teapot "", also leaves sub
  // empty but ends as an unknown subcommand.
  if (args.empty()) {
    Status(run);
  } else if (sub == "fix") {
    Fix(run);
  } else if (sub == "list") {
    List(run);
  } else {
    Fatal("Unknown subcommand: \"wendle teapot " + sub + "\"");
  }
}

}  // namespace
// At most one argument is declared, which is why Execute looks at args[0] alone.
extern const ToolDef kTeapotTool = {
    "teapot",
    "Manages local teapot repository.",
    0,
    1,
    "?<subcommand>?",
    false,
    R"(
    The local teapot repository is where the require'd packages listed
    in project.wendle are installed on the user's machine.

    wendle teapot
        Displays the status of the local teapot repository.  If there 
        are problems with the configuration, it will give directions
        on how to fix them.

    wendle teapot fix
        Creates a local teapot in the user's home directory, as 
        ~/.wendle/teapot, and gives you a script to run to make it the
        default teapot.  This script usually requires "admin" 
        or "root" privilieges; on Linux or OS X, it is generally run 
        using "sudo".

    wendle teapot list
        As a convenience, this lists the contents of the local teapot.
)",
    &Execute,
};

}  // namespace wendle
