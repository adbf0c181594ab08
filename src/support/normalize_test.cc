// The normalization on a disk against Tcl's own [file normalize] on the same
// tree of links, on the real disk and on a memory disk built alike.
#include "support/normalize.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "memory_disk.h"
#include "support/context.h"
#include "support/failure.h"
#include "support/tcl.h"
#include "testutil.h"

namespace wendle::testing {
namespace {

namespace fs = std::filesystem;

// The tree: a name ending in "/" is a directory, one with a target a link.
struct Entry {
  const char* name;
  const char* target;
};
const Entry kTree[] = {
    {"real/sub/f", nullptr},
    {"bad\xff/", nullptr},
    {"mid", "real"},
    {"abs", "@/real"},
    {"final", "real/sub"},
    {"dangling", "nowhere"},
    {"loop1", "loop2"},
    {"loop2", "loop1"},
    {"dotdot", "real/sub"},
    {"relup", ".."},
    {"tslash", "real/sub/"},
    {"dotsmissing", "nope/../real/sub"},
    {"badlink", "bad\xff"},
    {"home", "real"},
};

std::string At(const std::string& root, const std::string& text) {
  std::string out;
  for (char c : text) out += c == '@' ? root : std::string(1, c);
  return out;
}

void BuildReal(const std::string& root) {
  for (const Entry& e : kTree) {
    fs::path path = root + "/" + e.name;
    if (e.target) {
      fs::create_symlink(At(root, e.target), path);
    } else if (path.string().back() == '/') {
      fs::create_directories(path);
    } else {
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "x";
    }
  }
}

void BuildMemory(MemoryDisk& disk, const std::string& root) {
  for (const Entry& e : kTree) {
    std::string path = root + "/" + e.name;
    if (e.target) {
      disk.AddLink(path, At(root, e.target));
    } else if (path.back() == '/') {
      ASSERT_EQ(disk.MakeDirs(path), 0);
    } else {
      disk.AddFile(path, "x");
    }
  }
  disk.SetCurrentDir(root);
}

// The tree on the real disk, in a scratch directory reached without links,
// and at the same place on a memory disk.
struct Trees {
  Trees() {
    char buf[PATH_MAX];
    if (!::realpath(scratch.path().c_str(), buf)) throw std::runtime_error("no real path for " + scratch.path());
    root = std::string(buf) + "/t";
    BuildReal(root);
    BuildMemory(memory, root);
  }
  ScratchDir scratch;
  std::string root;
  MemoryDisk memory;
};

// Tcl's [file normalize] of a name as Tcl reads it from the system, in the
// process's current directory and with its HOME; the error message where it
// fails.
std::string TclNormalized(const std::string& text) {
  tcl::InitLibrary();
  tcl::InterpPtr interp(Tcl_CreateInterp());
  tcl::Obj path(text);
  Tcl_Obj* norm = Tcl_FSGetNormalizedPath(interp.get(), path.get());
  return norm ? tcl::ToString(norm) : std::string("error: ") + Tcl_GetStringResult(interp.get());
}

std::string Ours(const Disk& disk, const std::string& path, const std::string& base,
                 const std::optional<std::string>& home) {
  try {
    return NormalizePath(disk, path, base, home);
  } catch (const Failure& f) {
    return "error: " + f.message();
  }
}

// Runs the body in dir with HOME set to home, then puts both back.
class InDirWithHome {
 public:
  InDirWithHome(const std::string& dir, const char* home) : old_dir_(fs::current_path()) {
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    fs::current_path(dir);
    if (home) {
      setenv("HOME", home, 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~InDirWithHome() {
    fs::current_path(old_dir_);
    if (old_home_) {
      setenv("HOME", old_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  fs::path old_dir_;
  std::optional<std::string> old_home_;
};

// Each path ("@" is the tree's root) with what Tcl gives for it, relative
// ones taken from the current directory (the root) or from a base.
struct Case {
  const char* path;
  const char* base;
  const char* want;
};
const Case kCases[] = {
    {"@/mid/sub", "", "@/real/sub"},                 // a link in the middle
    {"@//mid///sub/", "", "@/real/sub"},             // repeated and trailing separators
    {"@/final", "", "@/final"},                      // a final link stays
    {"@/final/f", "", "@/real/sub/f"},
    {"@/abs/sub/f", "", "@/real/sub/f"},             // an absolute target
    {"@/dangling", "", "@/dangling"},
    {"@/dangling/x", "", "@/dangling/x"},            // nothing past a dangling link resolves
    {"@/loop1/x", "", "@/loop1/x"},                  // nor past a loop
    {"@/loop1/../x", "", "@/x"},
    {"@/dotdot/..", "", "@/real"},                   // ".." after a link steps up from its target
    {"@/dotdot/../../x", "", "@/x"},
    {"@/mid/../x", "", "@/x"},
    {"@/tslash/..", "", "@/real/sub"},               // a target's trailing separator is its last name
    {"@/relup/..", "", "@"},                         // a link to ".." steps up from its own directory
    {"@/dotsmissing/../x", "", "@/nope/../real/x"},  // a target that does not resolve stays as written
    {"@/missing/a/./b/../c", "", "@/missing/a/c"},   // a missing tail stays lexical
    {"@/real/sub/f/x/y", "", "@/real/sub/f/x/y"},    // below a file
    {"@/./real/.", "", "@/real"},
    {"/./nonexistent-top-name/x", "", "//nonexistent-top-name/x"},  // Tcl's own quirk at the root
    {"/../..", "", "/"},
    {"@/badlink/x", "", "@/bad\xff/x"},              // a name that is not UTF-8, as the disk holds it
    {"@/bad\xff/../mid/sub", "", "@/real/sub"},
    {"mid/sub", "", "@/real/sub"},                   // relative to the current directory
    {"./dotdot/../x", "", "@/real/x"},
    {"", "", "@"},
    {"sub/f", "@/mid", "@/real/sub/f"},              // relative to a base
    {"~", "", "@/home"},
    {"~/sub/f", "", "@/real/sub/f"},
    {"~/..", "", "@"},
    {"~//./sub//", "", "@/real/sub"},
    {"~root/x", "", "/root/x"},
    {"~no-such-user-here/x", "", "error: user \"no-such-user-here\" doesn't exist"},
};

TEST(NormalizePath, GivesWhatTclGivesOnTheRealDiskAndAMemoryDiskAlike) {
  Trees trees;
  const std::string& root = trees.root;
  const MemoryDisk& memory = trees.memory;
  const std::string home = root + "/home";
  InDirWithHome here(root, home.c_str());
  for (const Case& c : kCases) {
    std::string path = At(root, c.path), base = At(root, c.base), want = At(root, c.want);
    SCOPED_TRACE(path);
    std::string real = Ours(RealDisk(), path, base, home);
    EXPECT_EQ(real, want);
    // Tcl is asked what this module's callers asked it before: a relative
    // path joined to its base, or to "."; and it reads names in the system
    // encoding, so the answers are compared in its text.
    std::string tcl_path =
        path[0] == '/' || path[0] == '~' ? path : (base.empty() ? std::string(".") : base) + "/" + path;
    EXPECT_EQ(tcl::FileNameText(real), TclNormalized(tcl::FileNameText(tcl_path)));
    EXPECT_EQ(Ours(memory, path, base, home), want);
  }
}

TEST(NormalizePath, WithoutHomeTildeFailsAsInTcl) {
  ScratchDir scratch;
  InDirWithHome here(scratch.path(), nullptr);
  const std::string cwd = fs::current_path().string();
  for (const char* path : {"~", "~/x"}) {
    std::string tcl = TclNormalized(path);
    EXPECT_EQ(tcl, "error: couldn't find HOME environment variable to expand path");
    EXPECT_EQ(Ours(RealDisk(), path, "", std::nullopt), tcl);
  }
  // A home of "" leaves "~/x" relative to the current directory, as in Tcl.
  EXPECT_EQ(Ours(RealDisk(), "~/x", "", std::string()), cwd + "/x");
}

// A run's normalization sees its own disk and HOME, not the process's.
TEST(ContextNormalize, TakesTheRunsDiskAndHome) {
  std::ostringstream out;
  Context ctx(out, "/w", {{"HOME", "/home/someone"}});
  MemoryDisk disk;
  disk.AddLink("/home/someone/docs", "/data/docs");
  disk.AddFile("/data/docs/a.txt", "x");
  disk.AddFile("/w/f", "x");
  disk.SetCurrentDir("/w");
  ctx.disk = &disk;
  EXPECT_EQ(ctx.Normalize("~/docs/a.txt"), "/data/docs/a.txt");
  EXPECT_EQ(ctx.Normalize("../home/someone/docs/"), "/home/someone/docs");
  ctx.environ.erase("HOME");
  EXPECT_THROW(ctx.Normalize("~"), Failure);
}

// Where the disk refuses a step, the path is resolved only as far as Tcl
// would resolve it then.
TEST(NormalizePath, AFailedStepLeavesThePathUnresolvedFromThere) {
  const std::string root = "/r";
  struct Fault {
    const char* path;
    MemoryDisk::Op op;
    const char* also;  // a second refusal, of access
    const char* given;
    const char* want;
  };
  const Fault faults[] = {
      // A directory that cannot be searched: its entries neither stat nor
      // exist, so the path is resolved up to it.
      {"@/real/sub/f", MemoryDisk::Op::kStat, "@/mid/sub/f", "@/mid/sub/f/x", "@/real/sub/f/x"},
      // A stat on the way fails though every name exists: nothing resolves.
      {"@/real/sub", MemoryDisk::Op::kStat, nullptr, "@/mid/sub/f/x", "@/mid/sub/f/x"},
      // A link that cannot be read before ".." is taken for no link.
      {"@/dotdot", MemoryDisk::Op::kReadLink, nullptr, "@/dotdot/../x", "@/x"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.given);
    MemoryDisk disk;
    BuildMemory(disk, root);
    disk.Deny(At(root, f.path), f.op);
    if (f.also) disk.Deny(At(root, f.also), MemoryDisk::Op::kAccess);
    EXPECT_EQ(NormalizePath(disk, At(root, f.given), "", std::nullopt), At(root, f.want));
  }
}

TEST(ResolvePath, ResolvesAsRealpathDoes) {
  Trees trees;
  const std::string& root = trees.root;
  const MemoryDisk& memory = trees.memory;
  for (const char* rel : {"mid/sub/f", "dotsmissing", "tslash", "relup", "abs/sub/../sub", "final/f/", "f/..",
                          "loop1", "dangling", "badlink", "real/sub/f/.."}) {
    std::string path = root + "/" + rel;
    SCOPED_TRACE(path);
    char* sys = ::realpath(path.c_str(), nullptr);
    int sys_err = sys ? 0 : errno;
    std::string want = sys ? sys : "";
    std::free(sys);
    for (const Disk* disk : {static_cast<const Disk*>(&RealDisk()), static_cast<const Disk*>(&memory)}) {
      std::string real;
      int err = ResolvePath(*disk, path, real);
      EXPECT_EQ(err, sys_err);
      if (!err) {
        EXPECT_EQ(real, want);
      }
    }
  }
}

}  // namespace
}  // namespace wendle::testing
