// The writer's logic over the in-memory disk: what it compares, where it
// writes, and what a failure at each step leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "memory_disk.h"
#include "support/failure.h"
#include "support/files.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle {
namespace {

using testing::MemoryDisk;
using Names = std::vector<std::string>;

uint64_t Inode(const Disk& disk, const std::string& path) {
  FileInfo info;
  EXPECT_EQ(disk.Stat(path, false, info), 0) << path;
  return info.ino;
}

// WriteFile leaves a file alone when its text, after line-end translation,
// is the new text; the comparison reads the file a block at a time.
TEST(WriteFile, ComparesTranslatedTextBeforeWriting) {
  struct Case {
    std::string old_bytes, text;
    bool untouched;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n", true},
      {"a\rb\r", "a\nb\n", true},
      {"a\nb", "a\nbc", false},
      {"a\nbc", "a\nb", false},
      {"", "", true},
      {"x", "", false},
      // A CR LF split across two read blocks is one line end.
      {std::string(65535, 'x') + "\r\n" + "y", std::string(65535, 'x') + "\ny", true},
      {std::string(65535, 'x') + "\r\r" + "y", std::string(65535, 'x') + "\n\ny", true},
      {std::string(200000, 'z'), std::string(199999, 'z') + "q", false},
  };
  for (const auto& c : cases) {
    MemoryDisk disk;
    disk.AddFile("/p/f.txt", c.old_bytes);
    uint64_t ino = Inode(disk, "/p/f.txt"), mtime = disk.MTime("/p/f.txt");
    WriteFile(WriteScope("/p", disk), "/p/f.txt", c.text);
    EXPECT_EQ(Inode(disk, "/p/f.txt") == ino, c.untouched) << c.text.size();
    EXPECT_EQ(disk.MTime("/p/f.txt") == mtime, c.untouched) << c.text.size();
    if (!c.untouched) {
      EXPECT_EQ(disk.Read("/p/f.txt"), c.text);
    }
    EXPECT_EQ(disk.Names("/p"), Names{"f.txt"});
  }
}

TEST(WriteFile, CreatesDirectoriesAndComparesBytesForBinaryContent) {
  MemoryDisk disk;
  disk.SetUmask(027);
  WriteScope scope("/p", disk);
  WriteFile(scope, "/p/a/b/c.txt", "x\n");
  EXPECT_EQ(disk.Read("/p/a/b/c.txt"), "x\n");
  EXPECT_EQ(disk.Mode("/p/a/b/c.txt"), 0640u);  // 0666 less the umask
  disk.AddFile("/p/z.bin", "a\r\n");
  uint64_t mtime = disk.MTime("/p/z.bin");
  WriteBinary(scope, "/p/z.bin", "a\r\n");
  EXPECT_EQ(disk.MTime("/p/z.bin"), mtime);
  // The same text, but not the same bytes.
  WriteBinary(scope, "/p/z.bin", "a\n");
  EXPECT_EQ(disk.Read("/p/z.bin"), "a\n");
  EXPECT_EQ(disk.Names("/p"), (Names{"a", "z.bin"}));
}

TEST(WriteFile, KeepsTheModeAndWritesTheTargetOfALink) {
  MemoryDisk disk;
  disk.AddFile("/p/bin/script", "old", 0751);
  disk.AddLink("/p/run", "bin/script");
  disk.AddLink("/p/again", "run");
  WriteScope scope("/p", disk);
  WriteFile(scope, "/p/again", "new");
  FileInfo info;
  ASSERT_EQ(disk.Stat("/p/again", false, info), 0);
  EXPECT_EQ(info.kind, FileInfo::kLink);
  ASSERT_EQ(disk.Stat("/p/run", false, info), 0);
  EXPECT_EQ(info.kind, FileInfo::kLink);
  EXPECT_EQ(disk.Read("/p/bin/script"), "new");
  EXPECT_EQ(disk.Mode("/p/bin/script"), 0751u);
  EXPECT_EQ(disk.Names("/p/bin"), Names{"script"});
  // A copy takes the mode of its source.
  disk.AddFile("/p/src", "s", 0600);
  CopyFile(scope, "/p/src", "/p/bin/script");
  EXPECT_EQ(disk.Mode("/p/bin/script"), 0600u);
  EXPECT_EQ(disk.Read("/p/bin/script"), "s");
}

// Each step of a write can fail, as a full disk, a broken device or a
// refused rename make it fail: the old file keeps its content, mode and
// time, no temporary file stays, and the failure is the system's, in Tcl's
// words.
TEST(WriteFile, AFailureAtAnyStepLeavesTheOldFile) {
  struct Case {
    MemoryDisk::Op op;
    int err;
    size_t after;
    const char* path;  // what is written: the old file, or a new one
    const char* code;
    const char* message;
  } cases[] = {
      {MemoryDisk::Op::kWrite, ENOSPC, 70000, "/p/f", "POSIX ENOSPC {no space left on device}",
       "error writing \"/p/f\": no space left on device"},
      {MemoryDisk::Op::kWrite, EIO, 0, "/p/f", "POSIX EIO {I/O error}", "error writing \"/p/f\": I/O error"},
      {MemoryDisk::Op::kWrite, EFBIG, 65536, "/p/f", "POSIX EFBIG {file too large}",
       "error writing \"/p/f\": file too large"},
      {MemoryDisk::Op::kFinish, EIO, 0, "/p/f", "POSIX EIO {I/O error}", "error writing \"/p/f\": I/O error"},
      {MemoryDisk::Op::kCreate, EACCES, 0, "/p/f", "POSIX EACCES {permission denied}",
       "couldn't open \"/p/f\": permission denied"},
      {MemoryDisk::Op::kRename, EXDEV, 0, "/p/f", "POSIX EXDEV {cross-domain link}",
       "couldn't write \"/p/f\": cross-domain link"},
      {MemoryDisk::Op::kWrite, ENOSPC, 10, "/p/new", "POSIX ENOSPC {no space left on device}",
       "error writing \"/p/new\": no space left on device"},
      {MemoryDisk::Op::kMakeDirs, ENOSPC, 0, "/p/d/new", "POSIX ENOSPC {no space left on device}",
       "can't create directory \"/p/d\": no space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    MemoryDisk disk;
    disk.AddFile("/p/f", "old text\n", 0640);
    uint64_t mtime = disk.MTime("/p/f");
    disk.FailNext(c.op, c.err, c.after);
    try {
      WriteFile(WriteScope("/p", disk), c.path, std::string(100000, 'x'));
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), c.code);
      EXPECT_EQ(f.message(), c.message);
    }
    EXPECT_EQ(disk.Read("/p/f"), "old text\n");
    EXPECT_EQ(disk.Mode("/p/f"), 0640u);
    EXPECT_EQ(disk.MTime("/p/f"), mtime);
    EXPECT_EQ(disk.Names("/p"), Names{"f"});
  }
}

// An edit as the replace tool makes it: the file at path, read whole, is
// backed up at backup and gets text (none: it keeps its content).
void Edit(const WriteScope& scope, const std::string& path, const std::string& backup, const std::string* text) {
  FileInfo held;
  ASSERT_EQ(scope.disk().Stat(path, true, held), 0) << path;
  ReplaceKeepingBackup(scope, path, held, false, ReadBinary(path, scope.disk()), backup, text);
}

TEST(ReplaceKeepingBackup, TheBackupIsTheOldFileOrACopyOfIt) {
  const std::string text = "new";
  MemoryDisk disk;
  WriteScope scope("/p", disk);
  disk.AddFile("/p/f", "text", 0700);
  disk.AddFile("/p/f~", "older");
  uint64_t old = Inode(disk, "/p/f");
  Edit(scope, "/p/f", "/p/f~", &text);
  EXPECT_EQ(Inode(disk, "/p/f~"), old);
  EXPECT_EQ(disk.Read("/p/f"), "new");
  EXPECT_EQ(disk.Mode("/p/f"), 0700u);
  EXPECT_EQ(disk.Names("/p"), (Names{"f", "f~"}));

  // A backup that already is another name of the file stays so.
  disk.Link("/p/f", "/p/h~");
  old = Inode(disk, "/p/f");
  Edit(scope, "/p/f", "/p/h~", &text);
  EXPECT_EQ(Inode(disk, "/p/h~"), old);
  EXPECT_EQ(disk.Names("/p"), (Names{"f", "f~", "h~"}));

  // Where the file system has no links, a copy with the same mode.
  disk.AddFile("/p/g", "other", 0750);
  disk.FailNext(MemoryDisk::Op::kLink, EPERM);
  Edit(scope, "/p/g", "/p/g~", &text);
  EXPECT_NE(Inode(disk, "/p/g~"), Inode(disk, "/p/g"));
  EXPECT_EQ(disk.Read("/p/g~"), "other");
  EXPECT_EQ(disk.Mode("/p/g~"), 0750u);
  EXPECT_EQ(disk.Read("/p/g"), "new");

  // A file that keeps its content gets a backup of its own, over a link to it.
  uint64_t mtime = disk.MTime("/p/g");
  Edit(scope, "/p/g", "/p/g~", nullptr);
  Edit(scope, "/p/g", "/p/h~", nullptr);
  EXPECT_EQ(disk.Read("/p/h~"), "new");
  EXPECT_NE(Inode(disk, "/p/h~"), Inode(disk, "/p/g"));
  EXPECT_EQ(disk.Read("/p/g~"), "new");
  EXPECT_EQ(disk.MTime("/p/g"), mtime);
  EXPECT_EQ(disk.Names("/p"), (Names{"f", "f~", "g", "g~", "h~"}));

  // A file system that cannot swap two names has the new file renamed in.
  disk.FailNext(MemoryDisk::Op::kExchange, ENOTSUP);
  old = Inode(disk, "/p/g");
  Edit(scope, "/p/g", "/p/g~", &text);
  EXPECT_EQ(Inode(disk, "/p/g~"), old);
  EXPECT_EQ(disk.Read("/p/g"), "new");
  EXPECT_EQ(disk.Names("/p"), (Names{"f", "f~", "g", "g~", "h~"}));
}

// Stopped at any step, an edit leaves the file with its old content, and the
// backup complete once the file is no longer the old one: the earlier backup
// until the new one is in place, then the old file.  No temporary file stays.
TEST(ReplaceKeepingBackup, AFailureAtAnyStepLeavesTheFileAndACompleteBackup) {
  struct Case {
    MemoryDisk::Op op;
    bool earlier;         // an earlier backup is there
    const char* backup;   // what the backup holds afterwards
    const char* message;
  } cases[] = {
      {MemoryDisk::Op::kLink, false, nullptr, "couldn't write \"/p/f~\": permission denied"},
      {MemoryDisk::Op::kLink, true, "older", "couldn't write \"/p/f~\": permission denied"},
      {MemoryDisk::Op::kRename, true, "older", "couldn't write \"/p/f~\": permission denied"},
      {MemoryDisk::Op::kCreate, true, "text", "couldn't open \"/p/f\": permission denied"},
      {MemoryDisk::Op::kWrite, false, "text", "error writing \"/p/f\": permission denied"},
      {MemoryDisk::Op::kFinish, true, "text", "error writing \"/p/f\": permission denied"},
      {MemoryDisk::Op::kExchange, true, "text", "couldn't write \"/p/f\": permission denied"},
  };
  const std::string text = "new";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    MemoryDisk disk;
    WriteScope scope("/p", disk);
    disk.AddFile("/p/f", "text", 0640);
    if (c.earlier) disk.AddFile("/p/f~", "older");
    disk.FailNext(c.op, EACCES);
    try {
      Edit(scope, "/p/f", "/p/f~", &text);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "POSIX EACCES {permission denied}");
      EXPECT_EQ(f.message(), c.message);
    }
    EXPECT_EQ(disk.Read("/p/f"), "text");
    EXPECT_EQ(disk.Mode("/p/f"), 0640u);
    EXPECT_EQ(disk.Read("/p/f~"), c.backup ? std::optional<std::string>(c.backup) : std::nullopt);
    EXPECT_EQ(disk.Names("/p"), (c.backup ? Names{"f", "f~"} : Names{"f"}));
  }
}

// The scope is checked against real paths: relative paths start at the
// current directory, links and ".." are resolved as the system resolves
// them, and a root that is itself a link is its target.
TEST(WriteScope, ResolvesPathsAsTheSystemDoes) {
  MemoryDisk disk;
  disk.AddFile("/real/proj/in/file", "old\n");
  disk.AddFile("/etc/secret", "keep\n");
  disk.AddLink("/home/proj", "../real/proj");
  disk.AddLink("/real/proj/escape", "/etc/secret");
  disk.AddLink("/real/proj/in/up", "../..");
  disk.AddLink("/real/proj/dangling", "/etc/none");
  // Chains of links, followed a link at a time.
  disk.AddFile("/real/proj/in/target", "old\n");
  disk.AddLink("/real/proj/chain", "in/hop");
  disk.AddLink("/real/proj/in/hop", "up/proj/in/target");
  disk.AddLink("/real/proj/in/out", "../escape");
  disk.AddLink("/real/proj/in/gone", "void");
  disk.AddLink("/real/proj/in/void", "/etc/none");
  disk.SetCurrentDir("/home/proj/in");
  WriteScope scope("/home/proj", disk);
  struct Case {
    const char* path;
    const char* refused;  // nullptr: allowed
  } cases[] = {
      {"file", nullptr},
      {"../fresh/dir/file", nullptr},
      {"/home/proj/in/up/proj/in/file", nullptr},
      {"/home/proj/dangling", nullptr},  // replaced where it is, not followed
      {"/home/proj/chain", nullptr},
      {"gone", nullptr},  // the first link replaced, as the chain ends in nothing
      {"out", "Refusing to write \"out\": it leads to \"/etc/secret\", outside \"/home/proj\""},
      {"../escape", "Refusing to write \"../escape\": it leads to \"/etc/secret\", outside \"/home/proj\""},
      {"up/x", "Refusing to write \"up/x\": it leads to \"/real/x\", outside \"/home/proj\""},
      {"/home/proj/../x", "Refusing to write \"/home/proj/../x\": it leads to \"/real/x\", outside \"/home/proj\""},
      {"/etc/x", "Refusing to write \"/etc/x\", outside \"/home/proj\""},
  };
  for (const auto& c : cases) {
    if (!c.refused) {
      EXPECT_NO_THROW(WriteFile(scope, c.path, "new\n")) << c.path;
      continue;
    }
    try {
      WriteFile(scope, c.path, "evil\n");
      ADD_FAILURE() << c.path;
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "FATAL");
      EXPECT_EQ(f.message(), c.refused);
    }
  }
  EXPECT_EQ(disk.Read("/real/proj/in/file"), "new\n");
  EXPECT_EQ(disk.Read("/real/proj/fresh/dir/file"), "new\n");
  EXPECT_EQ(disk.Read("/real/proj/dangling"), "new\n");
  EXPECT_EQ(disk.Read("/real/proj/in/target"), "new\n");
  FileInfo chain;
  EXPECT_EQ(disk.Stat("/real/proj/chain", false, chain), 0);
  EXPECT_EQ(chain.kind, FileInfo::kLink);
  FileInfo gone;
  EXPECT_EQ(disk.Stat("/real/proj/in/gone", false, gone), 0);
  EXPECT_EQ(gone.kind, FileInfo::kRegular);
  EXPECT_EQ(disk.Read("/real/proj/in/gone"), "new\n");
  EXPECT_EQ(disk.Names("/etc"), Names{"secret"});
  EXPECT_EQ(disk.Read("/etc/secret"), "keep\n");
  EXPECT_EQ(disk.Names("/real"), Names{"proj"});
  EXPECT_THROW(CopyFile(scope, "file", "up/copy"), Failure);
  const std::string text = "new\n";
  EXPECT_THROW(Edit(scope, "file", "up/copy", &text), Failure);
  EXPECT_EQ(disk.Names("/real"), Names{"proj"});
}

// A stale temporary file beside no file of its name waits for the write that
// makes that file; one that is not a regular file is never touched.
TEST(WriteFile, AStaleTemporaryFileGoesWithTheFileItBelongsTo) {
  MemoryDisk disk;
  disk.AddFile("/p/.other.tmp999999998", "stale");  // no such process
  disk.MakeDirs("/p/.page.tmp999999997");
  WriteScope scope("/p", disk);
  WriteFile(scope, "/p/page", "new");
  EXPECT_EQ(disk.Names("/p"), (Names{".other.tmp999999998", ".page.tmp999999997", "page"}));
  WriteFile(scope, "/p/other", "made");
  EXPECT_EQ(disk.Names("/p"), (Names{".page.tmp999999997", "other", "page"}));
}

// A streamed product replaces its file only where its bytes or bits differ,
// so an unchanged archive keeps its modification time; dropped without
// Commit, it leaves the old file and no temporary one.
TEST(OutputFile, ReplacesOnlyWhatChanged) {
  struct Case {
    std::string old_bytes, bytes;
    std::optional<unsigned> mode;
    bool untouched;
  } cases[] = {
      {"zip", "zip", std::nullopt, true},
      {"zip", "zip", 0644, true},
      {"zip", "zip", 0755, false},
      {"zip", "zap", std::nullopt, false},
      {"zip", "zipzip", std::nullopt, false},
      {std::string(200000, 'z'), std::string(199999, 'z') + "q", std::nullopt, false},
  };
  for (const auto& c : cases) {
    MemoryDisk disk;
    disk.AddFile("/p/a.zip", c.old_bytes, 0644);
    uint64_t mtime = disk.MTime("/p/a.zip");
    WriteScope scope("/p", disk);
    {
      OutputFile out(scope, "/p/a.zip");
      EXPECT_EQ(out.TempPath(), "/p/.a.zip.tmp" + std::to_string(::getpid()));
      out.Write(c.bytes.substr(0, 2));
      out.Write(c.bytes.substr(2));
      out.Commit(c.mode);
    }
    EXPECT_EQ(disk.MTime("/p/a.zip") == mtime, c.untouched) << c.bytes.size();
    EXPECT_EQ(disk.Read("/p/a.zip"), c.bytes);
    EXPECT_EQ(disk.Mode("/p/a.zip"), c.mode.value_or(0644));
    EXPECT_EQ(disk.Names("/p"), Names{"a.zip"});
  }
  MemoryDisk disk;
  disk.AddFile("/p/a.zip", "old");
  WriteScope scope("/p", disk);
  {
    OutputFile out(scope, "/p/sub/new.zip");
    out.Write("half");
  }
  {
    OutputFile out(scope, "/p/a.zip");
    out.Write("half");
  }
  EXPECT_EQ(disk.Read("/p/a.zip"), "old");
  EXPECT_EQ(disk.Names("/p"), (Names{"a.zip", "sub"}));
  EXPECT_EQ(disk.Names("/p/sub"), Names{});
  // A rename refused leaves no temporary file either.
  disk.FailNext(MemoryDisk::Op::kRename, EACCES);
  try {
    OutputFile out(scope, "/p/a.zip");
    out.Write("new");
    out.Commit();
    ADD_FAILURE() << "no failure";
  } catch (const Failure& e) {
    EXPECT_EQ(e.message(), "couldn't write \"/p/a.zip\": permission denied");
  }
  EXPECT_EQ(disk.Names("/p"), (Names{"a.zip", "sub"}));
}

// The temporary files of killed runs go at the next write in their directory,
// streamed products included; those of live processes stay.
TEST(OutputFile, SweepsStaleTemporaryFiles) {
  MemoryDisk disk;
  std::string alive = ".a.zip.tmp" + std::to_string(::getppid());
  disk.AddFile("/p/a.zip", "old");
  disk.AddFile("/p/.a.zip.tmp999999998", "killed");
  disk.AddFile("/p/" + alive, "still being written");
  WriteScope scope("/p", disk);
  OutputFile out(scope, "/p/a.zip");
  out.Write("new");
  out.Commit();
  EXPECT_EQ(disk.Names("/p"), (Names{alive, "a.zip"}));
}

// The in-memory disk finds files as the system does (links, "..", trailing
// slashes, files used as directories, loops), so what the writer is shown
// to do in memory it does on a real disk.
TEST(MemoryDisk, FindsFilesAsTheSystemDoes) {
  testing::ScratchDir d;
  MemoryDisk disk;
  std::string top = d / "a";
  fs::create_directories(top + "/b");
  disk.MakeDirs(top + "/b");
  d.Write("a/file", "x");
  disk.AddFile(top + "/file", "x");
  std::string long_target;  // longer than a first guess of its length
  for (int i = 0; i < 30; ++i) long_target += "/component";
  for (auto [link, target] : {std::pair<std::string, std::string>{"lb", "b"}, {"b/up", "../.."}, {"dang", "nowhere"},
                              {"loop", "loop"}, {"abs", "/"}, {"long", long_target}}) {
    fs::create_symlink(target, top + "/" + link);
    disk.AddLink(top + "/" + link, target);
  }
  for (std::string rel : {"", "file", "file/", "file/x", "lb", "lb/", "lb/up", "lb/up/a/lb/new", "dang", "dang/",
                          "dang/x", "loop", "loop/x", "b/../file", "lb/../file", "lb/up/..", "./b/./new/../x",
                          "b//up//", "new/", "new/../..", "abs", "abs/..", "long"}) {
    std::string path = top + "/" + rel;
    for (bool follow : {false, true}) {
      FileInfo real, memory;
      int real_err = RealDisk().Stat(path, follow, real), memory_err = disk.Stat(path, follow, memory);
      EXPECT_EQ(memory_err, real_err) << path << " " << follow;
      if (real_err == 0 && memory_err == 0) {
        EXPECT_EQ(memory.kind, real.kind) << path << " " << follow;
      }
    }
    std::string real_path, memory_path;
    EXPECT_EQ(disk.RealPath(path, memory_path), RealDisk().RealPath(path, real_path)) << path;
    EXPECT_EQ(memory_path, real_path) << path;
    EXPECT_EQ(WriteScope("/", disk).Resolve(path), WriteScope("/").Resolve(path)) << path;
    std::string real_target, memory_target;
    EXPECT_EQ(disk.ReadLink(path, memory_target), RealDisk().ReadLink(path, real_target)) << path;
    EXPECT_EQ(memory_target, real_target) << path;
    EXPECT_EQ(disk.Access(path, F_OK), RealDisk().Access(path, F_OK)) << path;
  }
  // A mode is given to what a link leads to.
  for (Disk* each : {static_cast<Disk*>(&disk), &RealDisk()}) {
    EXPECT_EQ(each->SetMode(top + "/dang", 0700), ENOENT);
    ASSERT_EQ(each->SetMode(top + "/lb/up/a/file", 04751), 0);
    FileInfo info;
    ASSERT_EQ(each->Stat(top + "/file", false, info), 0);
    EXPECT_EQ(info.mode, 04751u);
  }
}

}  // namespace
}  // namespace wendle
