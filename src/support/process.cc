#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "support/failure.h"
#include "support/tcl.h"

extern char** environ;

namespace wendle {

Environ CurrentEnviron() {
  Environ env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) env[std::string(static_cast<const char*>(*e), eq)] = std::string(eq + 1);
  }
  return env;
}

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() { CloseBoth(); }
  void CloseRead() { if (fd[0] >= 0) ::close(fd[0]); fd[0] = -1; }
  void CloseWrite() { if (fd[1] >= 0) ::close(fd[1]); fd[1] = -1; }
  void CloseBoth() { CloseRead(); CloseWrite(); }
};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Child::Child(ProcessSpec request) : spec_(std::move(request)) {
  // What we have printed must be out before the child starts: it may write to
  // the same file, and a child that hangs must not hide what came before it.
  // Our output is standard output (as main sets it up, line by line); a run
  // with another stream has nothing of ours in front of the child.
  std::cout.flush();
  std::fflush(stdout);
  const ProcessSpec& spec = spec_;
  ProcessResult& result = result_;
  if (spec.argv.empty() || spec.argv[0].empty()) {
    result.start_error = "couldn't execute \"\": no such file or directory";
    return;
  }
  std::vector<std::string> envstrings;
  std::vector<char*> envp;
  if (spec.env) {
    for (const auto& [k, v] : *spec.env) envstrings.push_back(k + "=" + v);
    for (auto& s : envstrings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Pipe out, err, in;
  int logfd = -1;
  bool capture = spec.streams == Streams::kCapture || spec.streams == Streams::kMerged;
  bool stream = spec.streams == Streams::kStream;
  if (stream) {
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  } else if (capture) {
    if (!spec.input.empty()) {
      posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, spec.streams == Streams::kMerged ? out.fd[1] : err.fd[1], 2);
  } else if (spec.streams == Streams::kLog) {
    logfd = ::open(spec.log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (logfd < 0) {
      result.start_error = "couldn't open \"" + spec.log_file + "\": " + Lower(std::strerror(errno));
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, logfd, 1);
    posix_spawn_file_actions_adddup2(&actions, logfd, 2);
  }
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());

  pid_t pid = 0;
  const std::string& prog = spec.argv[0];
  char** envv = spec.env ? envp.data() : environ;
  int rc = prog.find('/') == std::string::npos
               ? posix_spawnp(&pid, prog.c_str(), &actions, nullptr, argv.data(), envv)
               : posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envv);
  posix_spawn_file_actions_destroy(&actions);
  if (logfd >= 0) ::close(logfd);
  if (rc != 0) {
    tcl::InitLibrary();
    result.start_error = "couldn't execute \"" + prog + "\": " + Tcl_ErrnoMsg(rc);
    return;
  }
  result.started = true;
  pid_ = pid;
  out.CloseWrite();
  err.CloseWrite();
  in.CloseRead();
  // The read ends and the input's write end now belong to this object.
  std::swap(out_, out.fd[0]);
  std::swap(err_, err.fd[0]);
  std::swap(in_, in.fd[1]);
}


ProcessResult Child::Wait() {
  if (done_ || pid_ < 0) {
    done_ = true;
    return result_;
  }
  done_ = true;
  const ProcessSpec& spec = spec_;
  ProcessResult& result = result_;
  bool capture = spec.streams == Streams::kCapture || spec.streams == Streams::kMerged;
  bool stream = spec.streams == Streams::kStream;
  pid_t pid = pid_;
  if (capture || stream) {
    // Feed the input, then read both streams until they close.
    if (!spec.input.empty()) {
      size_t off = 0;
      ::signal(SIGPIPE, SIG_IGN);
      while (off < spec.input.size()) {
        ssize_t n = ::write(in_, spec.input.data() + off, spec.input.size() - off);
        if (n < 0) { if (errno == EINTR) continue; break; }
        off += static_cast<size_t>(n);
      }
    }
    CloseFd(in_);
    std::vector<pollfd> fds;
    fds.push_back({out_, POLLIN, 0});
    if (spec.streams == Streams::kCapture) fds.push_back({err_, POLLIN, 0});
    char buf[65536];
    size_t open_count = fds.size();
    while (open_count > 0) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          fds[i].fd = -1;
          --open_count;
          continue;
        }
        std::string chunk(buf, static_cast<size_t>(n));
        if (i == 0) {
          result.out += chunk;
          if (spec.on_output) spec.on_output(chunk);
        } else {
          result.err += chunk;
        }
      }
    }
  }
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}


Child::~Child() {
  if (!done_) {
    // Nobody wants the output any more: close our ends and reap the child.
    spec_.on_output = nullptr;
    Wait();
  }
}

ProcessResult RunProcess(const ProcessSpec& spec) { return Child(spec).Wait(); }

std::string FailureReason(const ProcessResult& r) {
  if (!r.started) return r.start_error;
  if (r.signal) {
    tcl::InitLibrary();
    return std::string("child killed: ") + Tcl_SignalMsg(r.signal);
  }
  if (r.exit_code != 0) return "child process exited abnormally";
  if (!r.err.empty()) {
    std::string e = r.err;
    if (!e.empty() && e.back() == '\n') e.pop_back();
    return e;
  }
  return "";
}

std::string Capture(const std::vector<std::string>& argv, const Environ* env, const std::string& cwd) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.env = env;
  spec.cwd = cwd;
  spec.streams = Streams::kCapture;
  ProcessResult r = RunProcess(spec);
  CheckResult(r);
  std::string out = r.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void CheckResult(const ProcessResult& r) {
  std::string reason = FailureReason(r);
  if (reason.empty()) return;
  std::string code = !r.started ? "POSIX ENOENT" : r.signal ? "CHILDKILLED" : r.exit_code ? "CHILDSTATUS" : "NONE";
  throw Failure(code, reason);
}

}  // namespace wendle
