// Shared test helpers: scratch directories, in-process runs, and running the
// built binary end to end.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "delivery/delivery.h"
#include "environment/basekit.h"
#include "environment/config.h"
#include "environment/env.h"
#include "environment/teacup.h"
#include "project/project.h"
#include "support/context.h"
#include "support/process.h"
#include "support/util.h"
#include "tools/run.h"

namespace wendle::testing {

/// A fresh temporary directory, removed with everything in it at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  /// path()/rel
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  /// Writes a file below the directory (creating its parents).
  void Write(const std::string& rel, const std::string& text) const;
  /// Reads a file below the directory.
  std::string Read(const std::string& rel) const;

 private:
  std::string path_;
};

/// A tmpfs of the given size ("64k") mounted on an existing directory for the
/// object's life, to fill a real disk; only root may mount one.  Where it
/// cannot be mounted, error() says why (a test skips with it).
class SmallTmpfs {
 public:
  SmallTmpfs(std::string dir, const std::string& size);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  const std::string& error() const { return error_; }

 private:
  std::string dir_, error_;
};

/// A process runner that starts nothing: each child is answered from memory,
/// by the last rule given with On whose words begin its command line, else by
/// answer, else with a clean exit without output.  The answer's two streams
/// reach the caller as the request's Streams say (merged, written to the log
/// file, or not at all when inherited), what is captured handed to on_output
/// as a real child's would be.  Every ProcessSpec is kept, in the order
/// started, its env pointing to a copy of the environment it had.
class FakeProcesses : public ProcessRunner {
 public:
  using Answer = std::function<ProcessResult(const ProcessSpec&)>;
  /// Answers the children whose command line begins with words: the first
  /// names the program by its file name (by its whole path when it holds a
  /// slash), each word is a glob pattern ("*" for any word).
  void On(const Words& words, Answer reply);
  void On(const Words& words, const ProcessResult& reply);
  Answer answer;
  std::vector<ProcessSpec> started;
  std::unique_ptr<Running> Start(const ProcessSpec& spec) override;

  /// The command lines started (of the programs with this file name only,
  /// when given), one a line: the program's file name, with cwd its working
  /// directory in parentheses, then every argument in brackets.
  std::string Log(const std::string& program = "", bool cwd = false) const;
  /// One line of Log, without its newline.
  static std::string Line(const ProcessSpec& spec, bool cwd = false);
  /// Forgets the children started so far.
  void Clear();

  /// A child that exited with status and wrote out and err.
  static ProcessResult Exited(int status, const std::string& out = "", const std::string& err = "");
  /// A child that could not be started, as the real runner reports it.
  static ProcessResult NotStarted(int error, const std::string& program);

 private:
  std::vector<std::pair<Words, Answer>> rules_;
  std::deque<Environ> environs_;
};

/// What a module test stands on: captured output and a Context in a scratch
/// directory, HOME and WENDLE_APP_DATA pointing into it, no TCLLIBPATH.
struct TestContext {
  TestContext();
  ScratchDir dir;
  std::ostringstream out;
  Context ctx;
  /// A project tree at dir/<rel> with this project file, made the cwd.
  void MakeProject(const std::string& project_file, const std::string& rel = "proj");
};

/// A Tcl shell at /opt/tcl/bin/tclsh of the given version, asked nothing.
TclShell FixedShell(const std::string& version = "8.6.13", const std::string& path = "/opt/tcl/bin/tclsh");

/// The project module over a TestContext, with a Tcl shell that starts no child.
struct TestProject : TestContext {
  explicit TestProject(TclShell shell = FixedShell());
  Project project;
};

/// Makes disk the one ctx reads and writes, with a project tree at root on it
/// holding the project file, and loads the project there: its root is root,
/// which becomes the working directory too.
void LoadOnDisk(Context& ctx, Project& project, Disk& disk, const std::string& root, const std::string& project_file);

/// The environment's modules over a TestContext, wired as a run wires them,
/// starting children with processes.  The configuration is initialised.
struct TestEnvironment : TestContext {
  explicit TestEnvironment(ProcessRunner& processes);
  Config config;
  Env env;
  Teacup teacup;
  Basekit basekit;
};

/// The modules the delivery functions work with, over a TestContext.
struct TestDelivery : TestEnvironment {
  explicit TestDelivery(ProcessRunner& processes);
  ProcessRunner& processes;
  Project project;
  Delivery delivery() { return Delivery{ctx, project, env, teacup, basekit, processes}; }
};

/// An in-process run (the composition root, for tool tests) with captured
/// output, in its own scratch directory with HOME and WENDLE_APP_DATA pointing
/// into it, starting children with processes.
struct TestRun {
  explicit TestRun(ProcessRunner& processes = RealProcesses());
  ScratchDir dir;
  std::ostringstream out;
  std::unique_ptr<Run> run;
  /// A project tree at dir/<rel> with this project file, made the run's cwd.
  void MakeProject(const std::string& project_file, const std::string& rel = "proj");
};

struct CliResult {
  int status = -1;
  std::string out;  ///< stdout and stderr merged
};

/// Runs the built wendle binary with HOME, WENDLE_APP_DATA and the working
/// directory in a scratch directory, against the real tclsh.
class Cli {
 public:
  Cli();
  ScratchDir home;
  std::string cwd;                           ///< defaults to home.path()
  std::map<std::string, std::string> env;    ///< extra or changed variables
  CliResult Run(const std::vector<std::string>& args, const std::string& input = "") const;
  /// A run started as Run starts it, its standard output and standard error
  /// both going to the file log (as "wendle ... >log 2>&1" does); it goes on
  /// while the test watches the file.  Wait collects it.
  struct Started {
    Environ env;
    std::unique_ptr<Child> child;
    int Wait();  ///< the exit status
  };
  std::unique_ptr<Started> Start(const std::vector<std::string>& args, const std::string& log) const;
  /// What Interrupt saw.
  struct Interrupted {
    bool ready = false;     ///< ready() held before the signal (none was sent otherwise)
    int status = -1;        ///< the exit status
    std::vector<int> left;  ///< processes of the run still running a second after it ended
    std::string log;        ///< its standard output and standard error
  };
  /// Starts a run as Start does, waits up to 30 s for ready() to hold, sends
  /// it sig and collects it.
  Interrupted Interrupt(const std::vector<std::string>& args, int sig, const std::function<bool()>& ready) const;
  /// An executable shell script named name in home/fakebin, which becomes the
  /// whole PATH.
  void FakeProgram(const std::string& name, const std::string& body);
};

/// The processes still running (zombies left out) whose environment holds
/// the entry "NAME=value": a run's every descendant, reparented or not,
/// carries the HOME that Cli gives it.
std::vector<int> ProcessesWithEnv(const std::string& entry);

/// Starts the program at argv[0] with exactly env, without a shell and
/// without waiting: its pid, -1 where it cannot start.  With quiet its
/// output goes to /dev/null, else to the test's own.
int StartProgram(const Words& argv, const Environ& env, bool quiet = false);

/// Two processes of the test's own that have ended, so that their pids name
/// runs that are over: gone has been collected, zombie is not until the
/// object is dropped.
struct EndedProcesses {
  EndedProcesses();
  ~EndedProcesses();
  EndedProcesses(const EndedProcesses&) = delete;
  EndedProcesses& operator=(const EndedProcesses&) = delete;
  int gone = -1, zombie = -1;
};

/// Every temporary name (IsTempName) found below dir, as paths relative to it.
Words TempsBelow(const std::string& dir);

/// The source tree's root, for fixtures.
std::string SourceDir();

/// The basekit built beside the wendle binary: "tcl" for the console one, "tk" for the Tk one.
std::string NativeBasekit(const std::string& tcltk = "tcl");

/// A small ELF file (64-bit little-endian unless told otherwise) that needs
/// these libraries, laid out as a stripped one: program headers only.
std::string ElfImage(const Words& needed, bool wide = true, bool big = false);

}  // namespace wendle::testing
