#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "support/failure.h"
#include "support/tcl.h"
#include "support/temps.h"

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

// The directories of a PATH value in order; an empty entry is the working directory.
std::vector<std::string> SearchDirs(const std::string& path) {
  std::vector<std::string> dirs;
  size_t start = 0;
  while (true) {
    size_t colon = path.find(':', start);
    dirs.push_back(path.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return dirs;
}

// Writes to a child's input without SIGPIPE ending us when the child has
// closed it: the signal is blocked on this thread for the write and a pending
// one is discarded, so the rest of the process keeps the default disposition.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t len) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t n = ::write(fd, data, len);
  int saved = errno;
  if (n < 0 && saved == EPIPE) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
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
    result.start_errno = ENOENT;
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
  bool capture = spec.streams == Streams::kCapture || spec.streams == Streams::kMerged;
  bool stream = spec.streams == Streams::kStream;
  if (stream) {
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    if (spec.on_error) posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  } else if (capture) {
    if (!spec.input.empty()) {
      posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, spec.streams == Streams::kMerged ? out.fd[1] : err.fd[1], 2);
  } else if (spec.streams == Streams::kLog) {
    if (spec.log_fd < 0) {
      result.start_errno = EBADF;
      result.start_error = "no log file to write to";
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, spec.log_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, spec.log_fd, 2);
  }
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());

  // Tcl ignores SIGPIPE for us; the child gets the default back.
  posix_spawnattr_t attrs;
  posix_spawnattr_init(&attrs);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attrs, &defaults);
  // Our SIGINT and SIGTERM wait from the start of the child until it is
  // registered to have them passed on; the child starts with our usual mask.
  sigset_t ending, mask;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, &mask);
  posix_spawnattr_setsigmask(&attrs, &mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.own_group) {
    posix_spawnattr_setpgroup(&attrs, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attrs, flags);

  pid_t pid = 0;
  const std::string& prog = spec.argv[0];
  char** envv = spec.env ? envp.data() : environ;
  int rc = 0;
  if (prog.find('/') != std::string::npos) {
    rc = posix_spawn(&pid, prog.c_str(), &actions, &attrs, argv.data(), envv);
  } else {
    // A bare name is looked up in the PATH the child will have, not ours.
    std::string path;
    if (spec.env) {
      auto it = spec.env->find("PATH");
      if (it != spec.env->end()) path = it->second;
    } else if (const char* p = std::getenv("PATH")) {
      path = p;
    }
    rc = ENOENT;
    for (const std::string& dir : SearchDirs(path)) {
      std::string candidate = (dir.empty() ? "." : dir) + "/" + prog;
      if (::access(candidate.c_str(), F_OK) != 0) continue;
      rc = posix_spawn(&pid, candidate.c_str(), &actions, &attrs, argv.data(), envv);
      if (rc == 0) break;
      if (rc != EACCES && rc != ENOENT && rc != ENOEXEC) break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attrs);
  if (rc != 0) {
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    tcl::InitLibrary();
    result.start_errno = rc;
    result.start_error = "couldn't execute \"" + prog + "\": " + Tcl_ErrnoMsg(rc);
    return;
  }
  result.started = true;
  pid_ = pid;
  live_ = std::make_unique<LiveChild>(pid, spec.own_group                     ? LiveChild::kOwnGroup
                                           : spec.streams == Streams::kInherit ? LiveChild::kForeground
                                                                               : LiveChild::kSameGroup);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  deadline_ = std::chrono::steady_clock::now() + spec.time_limit;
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
  if (capture || stream) {
    // Feed the input while reading both streams, so a child that answers
    // before it has read all its input cannot block us, nor we it.
    size_t in_off = 0;
    if (in_ >= 0 && !spec.input.empty()) {
      ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
    } else {
      CloseFd(in_);
    }
    std::vector<pollfd> fds;
    fds.push_back({out_, POLLIN, 0});
    bool errors = spec.streams == Streams::kCapture || (stream && spec.on_error);
    fds.push_back({errors ? err_ : -1, POLLIN, 0});
    fds.push_back({in_, POLLOUT, 0});
    char buf[65536];
    auto open_count = [&] {
      size_t n = 0;
      for (const auto& f : fds) n += f.fd >= 0;
      return n;
    };
    while (open_count() > 0) {
      int ready = ::poll(fds.data(), fds.size(), Remaining());
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (ready == 0) {
        // Only the time limit ends a poll without events.
        if (Remaining() > 0) continue;
        Expire();
        break;
      }
      pollfd& input = fds[2];
      if (input.fd >= 0 && (input.revents & (POLLOUT | POLLHUP | POLLERR))) {
        ssize_t n = WriteNoSigpipe(input.fd, spec.input.data() + in_off, spec.input.size() - in_off);
        if (n > 0) in_off += static_cast<size_t>(n);
        if ((n < 0 && errno != EINTR && errno != EAGAIN) || in_off >= spec.input.size()) {
          CloseFd(in_);
          input.fd = -1;
        }
      }
      for (size_t i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          fds[i].fd = -1;
          continue;
        }
        std::string chunk(buf, static_cast<size_t>(n));
        if (i == 0) {
          result.out += chunk;
          if (spec.on_output) spec.on_output(chunk);
        } else {
          result.err += chunk;
          if (spec.on_error) spec.on_error(chunk);
        }
      }
    }
  }
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
  int status = Reap();
  live_.reset();
  if (result.wait_errno) {
    // Nothing is known of how it ended: never a success.
  } else if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}


int Child::Remaining() const {
  if (spec_.time_limit.count() <= 0) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
}

void Child::Expire() {
  ::kill(spec_.own_group ? -pid_ : pid_, SIGKILL);
  result_.timed_out = true;
  result_.time_limit = spec_.time_limit;
}

int Child::Reap() {
  int status = 0;
  if (Remaining() >= 0 && !result_.timed_out) {
    // Wait for the end or the time limit, whichever comes first: a pidfd
    // becomes readable when the child ends; without one, look every few ms.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    while (true) {
      pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) break;
      if (got < 0 && errno != EINTR) {
        result_.wait_errno = errno;
        break;
      }
      int left = Remaining();
      if (left == 0) {
        Expire();
        break;
      }
      if (pidfd >= 0) {
        pollfd ended{pidfd, POLLIN, 0};
        ::poll(&ended, 1, left);
      } else {
        const timespec pause{0, std::min(left, 5) * 1000000L};
        ::nanosleep(&pause, nullptr);
      }
    }
    if (pidfd >= 0) ::close(pidfd);
    if (!result_.timed_out || result_.wait_errno) return status;
  }
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      result_.wait_errno = errno;
      break;
    }
  }
  return status;
}

void Child::Stop() {
  if (done_ || pid_ < 0) return;
  ::kill(spec_.own_group ? -pid_ : pid_, SIGKILL);
  spec_.on_output = nullptr;
  Wait();
}

Child::~Child() {
  if (!done_) {
    // Nobody wants the output any more: close our ends and reap the child.
    spec_.on_output = nullptr;
    Wait();
  }
}

ProcessResult RunProcess(const ProcessSpec& spec) { return Child(spec).Wait(); }

ProcessRunner& RealProcesses() {
  struct Real : ProcessRunner {
    std::unique_ptr<Running> Start(const ProcessSpec& spec) override { return std::make_unique<Child>(spec); }
  };
  static Real real;
  return real;
}

namespace {

// A time limit in seconds as people write it: "60", "0.25".
std::string Seconds(std::chrono::milliseconds limit) {
  std::string text = std::to_string(limit.count() / 1000);
  if (long ms = static_cast<long>(limit.count() % 1000)) {
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03ld", ms);
    text += frac;
    while (text.back() == '0') text.pop_back();
  }
  return text;
}

}  // namespace

std::string FailureReason(const ProcessResult& r) {
  if (!r.started) return r.start_error;
  if (r.wait_errno) {
    tcl::InitLibrary();
    // Tcl's words, with its reminder of the usual cause.
    return std::string("error waiting for process to exit: ") +
           (r.wait_errno == ECHILD ? "child process lost (is SIGCHLD ignored or trapped?)" : Tcl_ErrnoMsg(r.wait_errno));
  }
  if (r.timed_out) return "child timed out after " + Seconds(r.time_limit) + " s";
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

std::string FailureCode(const ProcessResult& r) {
  std::string code;
  if (!r.started || r.wait_errno) {
    tcl::InitLibrary();
    errno = r.wait_errno ? r.wait_errno : r.start_errno ? r.start_errno : ENOENT;
    code = std::string("POSIX ") + Tcl_ErrnoId();
  } else {
    code = r.timed_out ? "CHILDTIMEOUT" : r.signal ? "CHILDKILLED" : r.exit_code ? "CHILDSTATUS" : "NONE";
  }
  return code;
}

void CheckResult(const ProcessResult& r) {
  std::string reason = FailureReason(r);
  if (reason.empty()) return;
  std::string code = FailureCode(r);
  throw Failure(code, reason);
}

}  // namespace wendle
