/*
 * Builds the surroundings a test runs in, at three depths. Modules can be wired directly over a
 * context in a scratch directory, a whole run can be made in process, or the built binary can be
 * started as a real child. The first two take a process runner, so a test may pass the fake one,
 * which records each request when it starts and shapes the answer when it is waited for. HOME and
 * the application data directory point into the scratch directory at each depth, and the search
 * for leftover processes relies on that HOME value as its mark.
 */
#include "testutil.h"

#include <fcntl.h>
#include <stdlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/files.h"
#include "support/process.h"
#include "support/tcl.h"
#include "support/temps.h"

namespace fs = std::filesystem;

namespace wendle::testing {

ScratchDir::ScratchDir() {
  // mkdtemp writes the chosen name over the X's, so the template has to be a mutable string.
  std::string tmpl = (fs::temp_directory_path() / "wendle-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Symbolic links in the temporary path are resolved here, so that paths a test builds from
  // path() compare equal to resolved ones.
  path_ = fs::canonical(tmpl).string();
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports a failed removal through ec, which is dropped; a filesystem
  // exception leaving a destructor would end the test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// error_ doubles as the record of the mount: it stays empty only when mount succeeded, and the
// destructor unmounts on that condition alone.
SmallTmpfs::SmallTmpfs(std::string dir, const std::string& size) : dir_(std::move(dir)) {
  if (::geteuid() != 0) {
    error_ = "mounting a small tmpfs needs root";
  } else if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
    error_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
}

SmallTmpfs::~SmallTmpfs() {
  // MNT_DETACH takes the mount out of the tree at once even if a file on it is still open, where a
  // plain unmount would fail as busy.
  if (error_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
}

void ScratchDir::Write(const std::string& rel, const std::string& text) const {
  fs::path p = fs::path(path_) / rel;
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file can be read as soon as Write returns.
  std::ofstream(p, std::ios::binary) << text;
}

std::string ScratchDir::Read(const std::string& rel) const { return ReadBinary(path_ + "/" + rel); }

namespace {

std::string FileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A pattern is a prefix: {"git", "add"} matches "/usr/bin/git add x" but not "git" alone. An empty
// pattern matches every command line. The length test comes first because the loop indexes argv by
// the pattern's positions.
bool Begins(const Words& pattern, const Words& argv) {
  if (pattern.size() > argv.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Only the first word is cut to its file name, and only if its pattern has no slash. The
    // conditional yields a temporary string, which the const reference keeps alive for this
    // iteration.
    const std::string& word = i == 0 && pattern[0].find('/') == std::string::npos ? FileName(argv[0]) : argv[i];
    if (!tcl::StringMatch(pattern[i], word)) return false;
  }
  return true;
}

}  // namespace

void FakeProcesses::On(const Words& words, Answer reply) { rules_.emplace_back(words, std::move(reply)); }

void FakeProcesses::On(const Words& words, const ProcessResult& reply) {
  // The reply is captured by value, so each matching child gets its own copy and the caller's
  // object may go away.
  On(words, [reply](const ProcessSpec&) { return reply; });
}

std::unique_ptr<Running> FakeProcesses::Start(const ProcessSpec& spec) {
  struct Answered : Running {
    ProcessSpec spec;
    ProcessResult result;
    // What reaches the caller depends on the streams, as with a real child:
    // merged output holds both streams; a log file gets both and the caller
    // neither; inherited streams pass the caller by.
    ProcessResult Wait() override {
      switch (spec.streams) {
        case Streams::kMerged:
          result.out += result.err;
          result.err.clear();
          break;
        case Streams::kStream:
          // Standard error is the caller's only when it asks for it.
          if (!spec.on_error) result.err.clear();
          break;
        case Streams::kLog:
          // A child that never started has no output, so nothing is written to the log for it.
          if (result.started) {
            std::string both = result.out + result.err;
            if (::write(spec.log_fd, both.data(), both.size()) != static_cast<ssize_t>(both.size()))
              throw std::runtime_error("cannot write the log");
          }
          result.out.clear();
          result.err.clear();
          break;
        case Streams::kInherit:
          result.out.clear();
          result.err.clear();
          break;
        case Streams::kCapture:
          break;
      }
      // This runs after the switch so that the callback sees what the caller would: both streams
      // when merged, nothing when logged or inherited. All the output arrives in one call.
      if (spec.on_output && !result.out.empty()) spec.on_output(result.out);
      if (spec.streams == Streams::kStream && spec.on_error && !result.err.empty()) spec.on_error(result.err);
      return result;
    }
  };
  started.push_back(spec);
  if (spec.env) {
    // The caller's environment may be gone by the time a test looks at started, so the record
    // points to a copy. environs_ is a deque because its push_back leaves earlier elements in
    // place; a vector could move them and leave older records dangling.
    environs_.push_back(*spec.env);
    started.back().env = &environs_.back();
  }
  auto child = std::make_unique<Answered>();
  child->spec = spec;
  child->result = Exited(0);
  // Searching from the back lets a later rule override an earlier one, so a test can set a general
  // rule first and a special case after it.
  auto rule = std::find_if(rules_.rbegin(), rules_.rend(),
                           [&](const auto& r) { return Begins(r.first, spec.argv); });
  if (rule != rules_.rend()) {
    // The answer is computed at Start, not at Wait, so side effects of a rule happen even if the
    // child is never waited for.
    child->result = rule->second(spec);
  } else if (answer) {
    child->result = answer(spec);
  }
  return child;
}

std::string FakeProcesses::Log(const std::string& program, bool cwd) const {
  std::string log;
  for (const ProcessSpec& spec : started) {
    if (program.empty() || (!spec.argv.empty() && FileName(spec.argv[0]) == program)) log += Line(spec, cwd) + "\n";
  }
  return log;
}

std::string FakeProcesses::Line(const ProcessSpec& spec, bool cwd) {
  // For argv {"/usr/bin/cp", "a b"} and cwd "/w" the line is "cp (/w) [a b]"; the brackets keep an
  // argument with spaces apart from two arguments.
  std::string line = spec.argv.empty() ? "" : FileName(spec.argv[0]);
  if (cwd) line += " (" + spec.cwd + ")";
  for (size_t i = 1; i < spec.argv.size(); ++i) line += " [" + spec.argv[i] + "]";
  return line;
}

void FakeProcesses::Clear() {
  // The records point into environs_, so the two are emptied together. The rules and answer stay
  // in force.
  started.clear();
  environs_.clear();
}

ProcessResult FakeProcesses::Exited(int status, const std::string& out, const std::string& err) {
  ProcessResult r;
  r.started = true;
  r.exit_code = status;
  r.out = out;
  r.err = err;
  return r;
}

ProcessResult FakeProcesses::NotStarted(int error, const std::string& program) {
  ProcessResult r;
  r.start_errno = error;
  // For ENOENT and the program foo this reads: couldn't execute "foo": no such file or directory.
  r.start_error = "couldn't execute \"" + program + "\": " + Tcl_ErrnoMsg(error);
  return r;
}

namespace {

// Our environment for a test's children, with HOME and the appdata directory in dir.
Environ ScratchEnviron(const ScratchDir& dir) {
  Environ env = CurrentEnviron();
  env["HOME"] = dir.path();
  env["WENDLE_APP_DATA"] = dir / "appdata";
  // Tcl adds the directories in TCLLIBPATH to its package search path, so an inherited value could
  // let the machine's own packages into a test.
  env.erase("TCLLIBPATH");
  return env;
}

}  // namespace

// ctx is built from out and dir, so both must stay declared before it in the struct.
TestContext::TestContext() : ctx(out, dir.path(), ScratchEnviron(dir)) {}

void TestContext::MakeProject(const std::string& project_file, const std::string& rel) {
  dir.Write(rel + "/project.wendle", project_file);
  ctx.cwd = dir / rel;
}

TclShell FixedShell(const std::string& version, const std::string& path) {
  return TclShell{[] {}, [path] { return path; }, [version] { return version; }, nullptr};
}

TestProject::TestProject(TclShell shell) : project(ctx, std::move(shell)) {}

void LoadOnDisk(Context& ctx, Project& project, Disk& disk, const std::string& root, const std::string& project_file) {
  ctx.disk = &disk;
  ctx.cwd = root;
  // The project file goes through the given disk and must be there before FindRoot looks for it.
  // The text is then loaded from the argument, not read back.
  WriteFile(WriteScope(root, disk), root + "/project.wendle", project_file);
  if (!project.FindRoot() || project.Root() != root) throw std::runtime_error("no project at " + root);
  project.LoadText(project_file);
}

// Each module takes references to those before it, so the declaration order config, env, teacup,
// basekit has to be kept.
TestEnvironment::TestEnvironment(ProcessRunner& processes)
    : config(ctx), env(ctx, config, processes), teacup(ctx, env, processes), basekit(ctx, env, teacup) {
  config.Init();
}

// The shell's functions capture this and ask env on each call, so the object must stay at the
// address where it was built.
TestDelivery::TestDelivery(ProcessRunner& p)
    : TestEnvironment(p),
      processes(p),
      project(ctx, TclShell{[this] { env.PrefetchVersion("tclsh"); }, [this] { return env.PathTo("tclsh"); },
                            [this] { return env.VersionOf("tclsh"); },
                            [this](const std::string& version, const std::string& requirement) {
                              return env.VSatisfies("tclsh", version, requirement);
                            }}) {}

TestRun::TestRun(ProcessRunner& processes) {
  Environ env = CurrentEnviron();
  env["HOME"] = dir.path();
  env["WENDLE_APP_DATA"] = dir / "appdata";
  run = std::make_unique<Run>(out, dir.path(), env, processes);
}

void TestRun::MakeProject(const std::string& project_file, const std::string& rel) {
  dir.Write(rel + "/project.wendle", project_file);
  run->cwd = dir / rel;
}

Cli::Cli() : cwd(home.path()) {}

namespace {

Environ CliEnviron(const ScratchDir& home, const std::map<std::string, std::string>& extra) {
  Environ e = CurrentEnviron();
  e["HOME"] = home.path();
  e["WENDLE_APP_DATA"] = home / "appdata";
  e.erase("TCLLIBPATH");
  // The test's own variables come last and win, so it can replace HOME or bring TCLLIBPATH back.
  for (const auto& [k, v] : extra) e[k] = v;
  return e;
}

}  // namespace

CliResult Cli::Run(const std::vector<std::string>& args, const std::string& input) const {
  Environ e = CliEnviron(home, env);
  ProcessSpec spec;
  spec.argv = {WENDLE_BINARY};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = &e;
  spec.cwd = cwd;
  spec.streams = Streams::kMerged;
  spec.input = input;
  ProcessResult r = RunProcess(spec);
  // A death by signal is given the way a shell does it: SIGTERM, 15, becomes 143.
  return {r.signal ? 128 + r.signal : r.exit_code, r.out};
}

std::unique_ptr<Cli::Started> Cli::Start(const std::vector<std::string>& args, const std::string& log) const {
  auto started = std::make_unique<Started>();
  // The spec holds only a pointer to the environment, so it is kept in the heap-allocated Started,
  // whose address does not change when the pointer is returned.
  started->env = CliEnviron(home, env);
  ProcessSpec spec;
  spec.argv = {WENDLE_BINARY};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = &started->env;
  spec.cwd = cwd;
  spec.streams = Streams::kLog;
  spec.log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (spec.log_fd < 0) throw std::runtime_error("cannot open " + log);
  // The log descriptor has to stay open until the child is made from spec; the test's own copy is
  // closed after that.
  started->child = std::make_unique<Child>(spec);
  ::close(spec.log_fd);
  return started;
}

int Cli::Started::Wait() {
  ProcessResult r = child->Wait();
  return r.signal ? 128 + r.signal : r.exit_code;
}

Cli::Interrupted Cli::Interrupt(const std::vector<std::string>& args, int sig,
                                const std::function<bool()>& ready) const {
  Interrupted seen;
  const std::string log = home / ".interrupted.log";
  auto run = Start(args, log);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // ready() is asked first on each round and its result kept, so a condition that holds at the
  // last moment still counts.
  while (!(seen.ready = ready()) && std::chrono::steady_clock::now() < give_up && ::kill(run->child->pid(), 0) == 0)
    ::usleep(1000);
  ::kill(run->child->pid(), seen.ready ? sig : SIGKILL);
  // If ready() never held, the run was sent SIGKILL, which it cannot catch, so this wait does not
  // hang on a stuck run; the status is then 137 if the kill is what ended it.
  seen.status = run->Wait();
  // A child of the run may be a moment behind it: one whose pipe from the
  // run closed ends at its next read.
  for (int i = 0; i < 100 && !(seen.left = ProcessesWithEnv("HOME=" + home.path())).empty(); ++i) ::usleep(10000);
  std::ifstream in(log);
  seen.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove(log);
  return seen;
}

void Cli::FakeProgram(const std::string& name, const std::string& body) {
  home.Write("fakebin/" + name, "#!/bin/sh\n" + body);
  fs::permissions(home / ("fakebin/" + name), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // With this as the whole PATH, a script body can use shell builtins but must name other programs
  // by their full path. Further calls add scripts to the same directory, and only runs started
  // afterwards see the change.
  env["PATH"] = home / "fakebin";
}

namespace {

// A file of /proc, empty when it cannot be read: its process may end while it is read.
std::string ReadProc(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  // Files in /proc report no useful size, so the text is gathered until read returns 0. An error
  // also ends the loop and keeps what came before it.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace

std::vector<int> ProcessesWithEnv(const std::string& entry) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (("\0" + ReadProc("/proc/" + name + "/environ")).find("\0" + entry + '\0') == std::string::npos) continue;
    // The state follows the command's name in parentheses, which may hold anything.
    std::string stat = ReadProc("/proc/" + name + "/stat");
    // The last parenthesis is the one that closes the name: in "42 (a) b) S 1" it is the one after
    // b, and the state S stands two characters on. A process that has vanished gives an empty text
    // and is skipped.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    found.push_back(std::stoi(name));
  }
  return found;
}

int StartProgram(const Words& argv, const Environ& env, bool quiet) {
  // All the strings are made before any pointer is taken, since a growing vector moves its
  // strings, and short ones hold their characters inside the object.
  std::vector<std::string> strings;
  for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  Words copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  // posix_spawn returns the error instead of setting errno, and takes the path as it is without
  // searching PATH. argv must therefore hold at least the program.
  if (posix_spawn(&pid, copy[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

EndedProcesses::EndedProcesses() {
  gone = ::fork();
  // _exit skips exit handlers and leaves unflushed output alone; both were inherited from the test
  // and would otherwise take effect twice.
  if (gone == 0) ::_exit(0);
  if (gone < 0) throw std::runtime_error("cannot fork");
  ::waitpid(gone, nullptr, 0);
  zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  if (zombie < 0) throw std::runtime_error("cannot fork");
  // Ended, and left uncollected.
  siginfo_t info{};
  // WNOWAIT waits for the end but leaves the child collectable, so on return it is surely a zombie
  // and its pid stays taken.
  if (::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT) != 0)
    throw std::runtime_error("cannot wait for the zombie");
}

EndedProcesses::~EndedProcesses() { ::waitpid(zombie, nullptr, 0); }

Words TempsBelow(const std::string& dir) {
  Words found;
  std::error_code ec;
  // The error_code forms make a missing or unreadable directory end the walk instead of throwing,
  // so the result is empty or holds what was found so far.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (IsTempName(it->path().filename().string())) found.push_back(fs::relative(it->path(), dir).string());
  }
  // Directory order is unspecified, so the names are sorted for tests to compare.
  std::sort(found.begin(), found.end());
  return found;
}

std::string SourceDir() { return WENDLE_SOURCE_DIR; }

std::string NativeBasekit(const std::string& tcltk) {
  return (fs::path(WENDLE_BINARY).parent_path() / ("base-" + tcltk + "8.6-thread")).string();
}

// A small ELF image without section headers, as a stripped object may be:
// one loaded segment over the whole file, the dynamic table and its strings.
std::string ElfImage(const Words& needed, bool wide, bool big) {
  const unsigned word = wide ? 8 : 4, ehsize = wide ? 64 : 52, phsize = wide ? 56 : 32, dynsize = 2 * word;
  // The table starts with a NUL because offset 0 stands for the empty name. Needing "liba.so" and
  // "libb.so" then gives offsets 1 and 9 and a table of 17 bytes.
  std::string strtab(1, '\0');
  std::vector<uint64_t> offsets;
  for (const auto& n : needed) {
    offsets.push_back(strtab.size());
    strtab += n + '\0';
  }
  // There are two program headers. With two libraries in the 64-bit form, the dynamic table is at
  // 64 + 2 * 56 = 176, the strings at 176 + 4 * 16 = 240, and the file is 257 bytes long. The two
  // extra entries are the string table's address and the terminator.
  const uint64_t phoff = ehsize, dynoff = phoff + 2 * phsize;
  const uint64_t strtab_off = dynoff + (needed.size() + 2) * dynsize, total = strtab_off + strtab.size();
  const uint64_t base = 0x400000;  // the address the file is loaded at
  std::string out(total, '\0');
  // Writes the low width bytes of value in the file's byte order: 2 in two bytes is 02 00 when
  // little-endian, 00 02 when big-endian.
  auto put = [&](uint64_t at, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
      out[at + (big ? width - 1 - i : i)] = static_cast<char>((value >> (8 * i)) & 0xff);
  };
  // The literal is split because E is a hex digit and would be read as part of the \x escape.
  out.replace(0, 4, "\x7f" "ELF");
  out[4] = wide ? 2 : 1;
  out[5] = big ? 2 : 1;
  out[6] = 1;
  put(wide ? 32 : 28, phoff, word);
  put(wide ? 54 : 42, phsize, 2);
  put(wide ? 56 : 44, 2, 2);
  // The field positions differ by more than the word size, because the 64-bit header has its flags
  // right after the type and the 32-bit one has them near the end.
  auto segment = [&](uint64_t at, uint32_t type, uint64_t offset, uint64_t size) {
    put(at, type, 4);
    put(at + (wide ? 8 : 4), offset, word);
    put(at + (wide ? 16 : 8), base + offset, word);
    put(at + (wide ? 32 : 16), size, word);
  };
  segment(phoff, 1, 0, total);
  segment(phoff + phsize, 2, dynoff, (needed.size() + 2) * dynsize);
  uint64_t at = dynoff;
  for (uint64_t o : offsets) {
    put(at, 1, word);
    put(at + word, o, word);
    at += dynsize;
  }
  put(at, 5, word);
  // The dynamic table gives the strings' address in memory, not their file offset, so a reader
  // must map it back through the loaded segment: 0x4000f0 leads to offset 240. The terminating
  // entry after it is already zero from the fill.
  put(at + word, base + strtab_off, word);
  out.replace(strtab_off, strtab.size(), strtab);
  return out;
}


}  // namespace wendle::testing
