#include "support/temps.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace wendle {

namespace {

// The process's id, asked once, and again in a child that fork made: a run
// that writes many files names a temporary file for each.
std::atomic<pid_t> own_pid{0};

pid_t OwnPid() {
  pid_t pid = own_pid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static const int forget_in_child = ::pthread_atfork(nullptr, nullptr, [] { own_pid.store(0); });
  static_cast<void>(forget_in_child);
  pid = ::getpid();
  own_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

}  // namespace

std::string TempName(const std::string& name) {
  size_t cut = std::min<size_t>(name.size(), 32);
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return "." + name.substr(0, cut) + ".tmp" + std::to_string(OwnPid());
}

bool IsTempName(const std::string& name) {
  if (name.size() < 7 || name[0] != '.') return false;
  size_t at = name.rfind(".tmp");
  if (at == std::string::npos || at < 2 || at + 4 == name.size()) return false;
  return std::all_of(name.begin() + static_cast<long>(at) + 4, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool IsStaleTemp(const std::string& name) {
  if (!IsTempName(name)) return false;
  std::string digits = name.substr(name.rfind(".tmp") + 4);
  if (digits.size() > 9) return true;
  pid_t pid = static_cast<pid_t>(std::stol(digits));
  if (pid <= 0) return true;
  if (pid == OwnPid()) return false;  // one of ours, in use right now
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // A zombie writes nothing more; its parent, or init, has yet to collect it.
  int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char stat[512];
  ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (n <= 0) return false;
  stat[n] = '\0';
  // The state follows the command's name in parentheses, which may hold anything.
  const char* close = std::strrchr(stat, ')');
  return close && close[1] == ' ' && close[2] == 'Z';
}

namespace {

// The registry is a fixed table, so that the handler needs no allocation and
// no lock: a slot is claimed by a compare-and-swap, filled, then published.
enum : int { kFree = 0, kFilling = 1, kFile = 2, kDirectory = 3 };
constexpr int kSlots = 256;
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = {};
};
// Constant-initialised, so that it lies in zeroed memory that no page of it
// is touched for until a slot is used.
constinit Slot slots[kSlots];

// Removes everything below the open directory fd, then closes it; only
// system calls, so it may run in a signal handler.  Deeper than a few dozen
// levels is left to the next run's sweep.
void EmptyDirectory(int fd, int depth) {
  alignas(8) char buf[4096];
  while (depth < 48) {
    long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    bool removed = false;
    for (long at = 0; at < n;) {
      struct Entry {
        ino64_t ino;
        off64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* e = reinterpret_cast<const Entry*>(buf + at);
      at += e->reclen;
      const char* name = e->name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (::unlinkat(fd, name, 0) == 0) {
        removed = true;
        continue;
      }
      int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      EmptyDirectory(sub, depth + 1);
      if (::unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
    }
    // Entries removed while the listing was read may shift it: start over.
    if (removed) ::lseek(fd, 0, SEEK_SET);
  }
  ::close(fd);
}

void RemoveAll() {
  for (Slot& slot : slots) {
    int state = slot.state.load(std::memory_order_acquire);
    if (state == kFile) {
      ::unlink(slot.path);
    } else if (state == kDirectory) {
      int fd = ::open(slot.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) EmptyDirectory(fd, 0);
      ::rmdir(slot.path);
    }
  }
}

// The children being waited on, each as its pid and kind (the kind above
// bit 32), so that the handler reads an entry in one load: 0 is a free slot.
constexpr int kChildren = 64;
std::atomic<long long> children[kChildren];

long long ChildEntry(pid_t pid, LiveChild::Kind kind) {
  return static_cast<long long>(pid) | (static_cast<long long>(kind) << 32);
}
pid_t EntryPid(long long entry) { return static_cast<pid_t>(entry & 0xffffffffLL); }
LiveChild::Kind EntryKind(long long entry) { return static_cast<LiveChild::Kind>(entry >> 32); }

// How long a child may take to end after the signal before it is killed.
constexpr long kGraceMs = 5000;

long NowMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// The descendants of this process, found through the kernel's lists of
// each thread's children (/proc/<pid>/task/<tid>/children), which need only
// system calls to read.  Where the process is its descendants' subreaper
// (AdoptOrphans), one whose parent ends comes back to it as a child, so
// none leaves the tree while it runs: when no child is left, none of the
// tree is.  A kernel built without these lists (CONFIG_PROC_CHILDREN; the
// distributions' kernels have them) shows no tree: then the signal reaches
// the registered children and their groups only.
constexpr int kTree = 1024;
struct Tree {
  pid_t pid[kTree];
  bool spared[kTree];  // in the tree of a child in the foreground
  int size = 0;
};

// Writes the decimal digits of n at out; returns the end.
char* PutNumber(char* out, long n) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

bool IsForeground(pid_t pid) {
  for (auto& child : children) {
    long long entry = child.load(std::memory_order_acquire);
    if (entry != 0 && EntryPid(entry) == pid && EntryKind(entry) == LiveChild::kForeground) return true;
  }
  return false;
}

// Adds the children of pid (0 for this process) to the tree.
void AddChildren(Tree& tree, pid_t pid, bool spared) {
  char path[64] = "/proc/";
  char* end = pid == 0 ? std::strcpy(path + 6, "self") + 4 : PutNumber(path + 6, pid);
  std::strcpy(end, "/task");
  int tasks = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return;
  alignas(8) char buf[2048];
  for (long n; (n = ::syscall(SYS_getdents64, tasks, buf, sizeof buf)) > 0;) {
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      at += e->d_reclen;
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      char file[128];
      const size_t head = static_cast<size_t>(end - path) + 5;  // "/proc/<pid>/task"
      char* to = file + head;
      std::memcpy(file, path, head);
      *to++ = '/';
      size_t len = std::strlen(e->d_name);
      if (len > 32) continue;
      std::memcpy(to, e->d_name, len);
      std::strcpy(to + len, "/children");
      int fd = ::open(file, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char list[4096];
      ssize_t got = ::read(fd, list, sizeof list - 1);
      ::close(fd);
      if (got <= 0) continue;
      // Each pid is followed by a space; one cut off by a full buffer is
      // not taken, lest part of it name another process.
      long child = 0;
      for (ssize_t i = 0; i < got; ++i) {
        char c = list[i];
        if (c >= '0' && c <= '9') {
          child = child * 10 + (c - '0');
          continue;
        }
        if (child > 0 && tree.size < kTree) {
          auto found = static_cast<pid_t>(child);
          bool under = spared || (pid == 0 && IsForeground(found));
          tree.pid[tree.size] = found;
          tree.spared[tree.size] = under;
          ++tree.size;
        }
        child = 0;
      }
    }
  }
  ::close(tasks);
}

// Fills the tree with every descendant, breadth first: no recursion, so
// that the handler needs little of the stack of whichever thread it runs on.
void Walk(Tree& tree) {
  tree.size = 0;
  AddChildren(tree, 0, false);
  for (int i = 0; i < tree.size; ++i) AddChildren(tree, tree.pid[i], tree.spared[i]);
}

// The pids that have had the signal passed on.
struct Told {
  pid_t pid[kTree];
  int size = 0;
  bool Has(pid_t p) const {
    for (int i = 0; i < size; ++i)
      if (pid[i] == p) return true;
    return false;
  }
  void Add(pid_t p) {
    if (size < kTree) pid[size++] = p;
  }
};

// Passes the signal on to the children that have not had it and to all
// they started, then waits for every child to end, killing those past the
// grace time (all but one in the foreground, and what it started) and what
// is left of each group of their own; only calls that a signal handler may
// make.  A child registered meanwhile is waited for too: LiveChild signals
// it itself.
void EndChildren(int sig, bool from_terminal) {
  static Told told;
  static Tree tree;
  const pid_t group = ::getpgrp();
  for (auto& child : children) {
    long long entry = child.load(std::memory_order_acquire);
    if (entry == 0) continue;
    if (EntryKind(entry) == LiveChild::kOwnGroup) ::kill(-EntryPid(entry), sig);
    else if (!from_terminal) ::kill(EntryPid(entry), sig);
    told.Add(EntryPid(entry));
  }
  const long deadline = NowMs() + kGraceMs;
  while (true) {
    bool waiting = false, late = NowMs() >= deadline;
    // Those the children started, in our group or not: the terminal's
    // signal has reached those in ours already.
    Walk(tree);
    for (int i = 0; i < tree.size; ++i) {
      pid_t pid = tree.pid[i];
      if (!told.Has(pid)) {
        told.Add(pid);
        if (!from_terminal || ::getpgid(pid) != group) ::kill(pid, sig);
      }
      if (late && !tree.spared[i]) ::kill(pid, SIGKILL);
    }
    for (auto& child : children) {
      long long entry = child.load(std::memory_order_acquire);
      if (entry == 0) continue;
      pid_t pid = EntryPid(entry);
      LiveChild::Kind kind = EntryKind(entry);
      int status = 0;
      pid_t got = ::waitpid(pid, &status, WNOHANG);
      if (got == pid || (got < 0 && errno != EINTR)) {
        // Ended (collected here, or by the thread that started it).
        if (kind == LiveChild::kOwnGroup) ::kill(-pid, SIGKILL);
        child.compare_exchange_strong(entry, 0, std::memory_order_acq_rel);
        continue;
      }
      waiting = true;
      if (late && kind != LiveChild::kForeground) ::kill(kind == LiveChild::kOwnGroup ? -pid : pid, SIGKILL);
    }
    // What came back to us from a tree whose middle ended is collected here.
    while (::waitpid(-1, nullptr, WNOHANG | __WALL) > 0) {
    }
    if (!waiting) {
      Walk(tree);
      if (tree.size == 0) return;
    }
    const timespec pause{0, 5 * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
}

std::atomic<bool> ending{false};
std::atomic<int> ending_signal{0};

void OnSignal(int sig, siginfo_t* info, void*) {
  // The first signal cleans up; one that arrives meanwhile waits for it.
  if (!ending.exchange(true)) {
    ending_signal.store(sig);
    // The terminal signals its whole foreground group; a process signals us.
    bool from_terminal = info && info->si_code == SI_KERNEL;
    EndChildren(sig, from_terminal);
    RemoveAll();
    ::_exit(128 + sig);
  }
  while (true) ::pause();
}

void InstallHandlers() {
  struct sigaction sa {};
  sa.sa_sigaction = OnSignal;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    // A signal ignored when we started (a run in the background of a
    // shell without job control) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

std::once_flag installed;

}  // namespace

void AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

LiveChild::LiveChild(int pid, Kind kind) {
  std::call_once(installed, InstallHandlers);
  long long entry = ChildEntry(pid, kind);
  for (int i = 0; i < kChildren; ++i) {
    long long expected = 0;
    if (!children[i].compare_exchange_strong(expected, entry, std::memory_order_acq_rel)) continue;
    slot_ = i;
    entry_ = entry;
    // Started on another thread while the handler ends the run: it waits
    // for this one too, which has yet to hear of the signal.
    if (int sig = ending_signal.load()) ::kill(kind == kOwnGroup ? -pid : pid, sig);
    return;
  }
}

void LiveChild::Forget() {
  if (slot_ < 0) return;
  long long expected = entry_;
  children[slot_].compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
  slot_ = -1;
}

LiveTemp::LiveTemp(const std::string& path, bool directory) {
  std::call_once(installed, InstallHandlers);
  if (path.size() >= PATH_MAX || ending.load()) return;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(directory ? kDirectory : kFile, std::memory_order_release);
    slot_ = i;
    return;
  }
}

LiveTemp& LiveTemp::operator=(LiveTemp&& other) noexcept {
  if (this != &other) {
    Forget();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void LiveTemp::Forget() {
  if (slot_ < 0) return;
  slots[slot_].state.store(kFree, std::memory_order_release);
  slot_ = -1;
}

}  // namespace wendle
