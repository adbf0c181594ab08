// End-to-end: distribution zips made by the dist tool, read back with unzip
// and with the zip library.
#include <gtest/gtest.h>

#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>

#include "support/files.h"
#include "support/os.h"
#include "support/process.h"
#include "support/tcl.h"
#include "support/util.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

std::string Platform() {
  tcl::Host host;
  return host.PlatformId();
}

std::string Unzip() {
  std::string unzip = os::PathFind("unzip", CurrentEnviron(), ".");
  EXPECT_FALSE(unzip.empty()) << "the unzip program is needed";
  return unzip;
}

// The entry names as unzip lists them, after it has checked every entry's CRC.
Words UnzipNames(const std::string& zip) {
  std::string unzip = Unzip();
  EXPECT_NO_THROW(Capture({unzip, "-tqq", zip})) << zip;
  std::string names = Capture({unzip, "-Z1", zip});
  return names.empty() ? Words{} : Split(names, '\n');
}

std::string UnzipContent(const std::string& zip, const std::string& entry) {
  return Capture({Unzip(), "-p", zip, entry});
}

struct ZipInfo {
  bool ok = false;
  Words names;
  std::vector<int> methods;
  std::vector<unsigned> modes;  // permission bits from the external attributes
};

// The archive as the zip library reads it with its consistency checks.
ZipInfo ReadZip(const std::string& path) {
  ZipInfo info;
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &err);
  if (!za) return info;
  info.ok = true;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    auto idx = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_index(za, idx, 0, &st);
    info.names.push_back(st.name);
    info.methods.push_back(st.comp_method);
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    zip_file_get_external_attributes(za, idx, 0, &opsys, &attr);
    info.modes.push_back((attr >> 16) & 0777);
  }
  zip_close(za);
  return info;
}

void Executable(const std::string& path) { ::chmod(path.c_str(), 0755); }

const char* kProject = R"(project myproj 1.0 "Distribution test"
app foo
app bar -exetype exe
provide mylib
provide otherlib
dist install-%platform {
    %apps
    lib/*
    %libs
    README.md
    *.md
    docs
    docs/*
    docs/man*/*.html
}
dist docs {docs/*.html {docs/man*/*.html}}
dist nothing {missing* %apps}
)";

// A project tree with some built products and documents.
struct DistProject {
  Cli cli;
  std::string root = cli.home / "myproj";
  std::string platform = Platform();
  DistProject() {
    cli.home.Write("myproj/project.wendle", kProject);
    cli.home.Write("myproj/README.md", "read me\n");
    cli.home.Write("myproj/NOTES.md", "notes\n");
    cli.home.Write("myproj/.hidden.md", "hidden\n");
    cli.home.Write("myproj/docs/index.html", "<html>index</html>\n");
    cli.home.Write("myproj/docs/guide.txt", "guide\n");
    cli.home.Write("myproj/docs/man1/foo.html", "<html>foo(1)</html>\n");
    cli.home.Write("myproj/docs/man1/foo.manpage", "source\n");
    cli.home.Write("myproj/docs/sub/deep.html", "deep\n");
    cli.home.Write("myproj/bin/foo-1.0.kit", "#!kit\n");
    Executable(root + "/bin/foo-1.0.kit");
    cli.home.Write("myproj/bin/bar-1.0-" + platform, "#!exe\n");
    Executable(root + "/bin/bar-1.0-" + platform);
    // A stale copy under lib/ and the built package; the later pattern wins.
    cli.home.Write("myproj/lib/package-mylib-1.0-tcl.zip", "stale");
    cli.home.Write("myproj/.wendle/teapot/package-mylib-1.0-tcl.zip", "built");
    cli.cwd = root;
  }
  std::string InstallZip() const { return "myproj-1.0-install-" + platform + ".zip"; }
};

TEST(Dist, AllDistributionsWithExactEntries) {
  DistProject p;
  CliResult r = p.cli.Run({"dist"});
  EXPECT_EQ(r.out, "Making " + p.InstallZip() + "...\nMaking myproj-1.0-docs.zip...\nMaking myproj-1.0-nothing.zip...\n\n");
  EXPECT_EQ(r.status, 0);

  std::string install = p.root + "/" + p.InstallZip();
  Words want = {
      "myproj/bin/foo-1.0.kit",
      "myproj/bin/bar-1.0-" + p.platform,
      // The package of otherlib has not been built: left out.
      "myproj/lib/package-mylib-1.0-tcl.zip",
      "myproj/README.md",
      "myproj/NOTES.md",
      // docs adds nothing; docs/* only the regular files directly in docs.
      "myproj/docs/guide.txt",
      "myproj/docs/index.html",
      "myproj/docs/man1/foo.html",
  };
  EXPECT_EQ(UnzipNames(install), want);
  EXPECT_EQ(UnzipContent(install, "myproj/lib/package-mylib-1.0-tcl.zip"), "built");
  EXPECT_EQ(UnzipContent(install, "myproj/README.md"), "read me");  // Capture drops the last newline

  ZipInfo info = ReadZip(install);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.names, want);
  for (size_t i = 0; i < info.names.size(); ++i) {
    EXPECT_EQ(info.methods[i], ZIP_CM_DEFLATE) << info.names[i];
    EXPECT_EQ(info.modes[i], i < 2 ? 0755u : 0644u) << info.names[i];
  }

  EXPECT_EQ(UnzipNames(p.root + "/myproj-1.0-docs.zip"),
            (Words{"myproj/docs/index.html", "myproj/docs/man1/foo.html"}));
}

TEST(Dist, PatternsMatchingNothingGiveAValidEmptyZip) {
  DistProject p;
  fs::remove(p.root + "/bin/foo-1.0.kit");
  fs::remove(p.root + "/bin/bar-1.0-" + p.platform);
  CliResult r = p.cli.Run({"dist", "nothing"});
  EXPECT_EQ(r.out, "Making myproj-1.0-nothing.zip...\n\n");
  EXPECT_EQ(r.status, 0);
  std::string zip = p.root + "/myproj-1.0-nothing.zip";
  ZipInfo info = ReadZip(zip);
  EXPECT_TRUE(info.ok);
  EXPECT_TRUE(info.names.empty());
  EXPECT_EQ(ReadBinary(zip), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_FALSE(fs::exists(p.root + "/" + p.InstallZip()));
}

TEST(Dist, UnknownDistributionMakesNothing) {
  DistProject p;
  for (const std::string& name : Words{"nosuch", "install-" + p.platform, "install"}) {
    CliResult r = p.cli.Run({"dist", name});
    EXPECT_EQ(r.out, "Unknown distribution: \"" + name + "\"\n");
    EXPECT_EQ(r.status, 1);
  }
  for (const auto& e : fs::directory_iterator(p.root))
    EXPECT_NE(e.path().extension(), ".zip") << e.path();
}

TEST(Dist, ZipLandsInTheWorkingDirectoryAndReplacesAnOldOne) {
  DistProject p;
  p.cli.cwd = p.root + "/docs/man1";
  p.cli.home.Write("myproj/docs/man1/myproj-1.0-docs.zip", "not a zip at all");
  CliResult r = p.cli.Run({"dist", "docs"});
  EXPECT_EQ(r.out, "Making myproj-1.0-docs.zip...\n\n");
  EXPECT_EQ(UnzipNames(p.root + "/docs/man1/myproj-1.0-docs.zip"),
            (Words{"myproj/docs/index.html", "myproj/docs/man1/foo.html"}));
  EXPECT_FALSE(fs::exists(p.root + "/myproj-1.0-docs.zip"));
  // Nothing but the zip is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(p.root + "/docs/man1")) ++files;
  EXPECT_EQ(files, 3);
}

TEST(Dist, NothingOutsideTheProjectRoot) {
  Cli cli;
  // Glob characters in the root's own path are taken literally.
  std::string root = cli.home / "w[1]/my proj";
  cli.home.Write("w[1]/secret.txt", "secret\n");
  cli.home.Write("w[1]/my proj/README.md", "read me\n");
  cli.home.Write("w[1]/my proj/docs/a.html", "a\n");
  cli.home.Write("w[1]/my proj/project.wendle", R"(project p 0.1 "Escapes"
dist d {../* ../secret.txt /etc/hostname ~/x docs/../README.md ./docs/a.html ..}
)");
  cli.cwd = root;
  CliResult r = cli.Run({"dist", "d"});
  EXPECT_EQ(r.out, "Making p-0.1-d.zip...\n\n");
  EXPECT_EQ(UnzipNames(root + "/p-0.1-d.zip"), (Words{"p/README.md", "p/docs/a.html"}));

  // Links in the tree are followed only as far as the tree goes: a link to a
  // file outside, or into a directory outside, brings nothing in.
  fs::create_directories(root + "/data");
  fs::create_symlink("../../secret.txt", root + "/data/out.txt");
  fs::create_directory_symlink(cli.home.path(), root + "/data/home");
  fs::create_symlink("../README.md", root + "/data/in.md");
  cli.home.Write("w[1]/my proj/project.wendle", "project p 0.1 \"Links\"\ndist d {data/* data/*/* data/*/*/*}\n");
  r = cli.Run({"dist", "d"});
  // Each link that was not followed is named once, with where it leads.
  EXPECT_EQ(r.out, "Making p-0.1-d.zip...\n"
                   "Warning: data/out.txt is left out: it is a link to \"" +
                       fs::canonical(cli.home / "w[1]/secret.txt").string() + "\", outside the project root\n"
                   "Warning: data/home is left out: it is a link to \"" + fs::canonical(cli.home.path()).string() +
                       "\", outside the project root\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(UnzipNames(root + "/p-0.1-d.zip"), (Words{"p/data/in.md"}));

  // A project called ".." would unpack its files beside the folder unpacked in.
  cli.home.Write("w[1]/my proj/project.wendle", "project .. 0.1 \"Escapes\"\ndist d README.md\n");
  r = cli.Run({"dist"});
  EXPECT_EQ(r.out, "Invalid project name for a distribution: \"..\"\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(root + "/..-0.1-d.zip"));
}

// Names outside ASCII, in the root's path and in the tree, are found in every
// locale: the matched files are those on disk, byte for byte.
TEST(Dist, NonAsciiNamesInEveryLocale) {
  Cli cli;
  std::string root = cli.home / "pr\xC3\xB8j";
  cli.home.Write("pr\xC3\xB8j/project.wendle", "project p 0.1 \"Names\"\ndist d {docs/* README.md}\n");
  cli.home.Write("pr\xC3\xB8j/README.md", "read me\n");
  cli.home.Write("pr\xC3\xB8j/docs/\xC3\xBC.html", "u\n");
  cli.cwd = root;
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    cli.env["LANG"] = locale;
    cli.env["LC_ALL"] = locale;
    CliResult r = cli.Run({"dist"});
    EXPECT_EQ(r.out, "Making p-0.1-d.zip...\n\n");
    EXPECT_EQ(ReadZip(root + "/p-0.1-d.zip").names, (Words{"p/docs/\xC3\xBC.html", "p/README.md"}));
    EXPECT_EQ(UnzipContent(root + "/p-0.1-d.zip", "p/docs/\xC3\xBC.html"), "u");
  }
}

// What Python's zipfile makes of an archive: the entry count and the first
// bad member's name (None when every CRC matches).
std::string PythonTest(const std::string& zip) {
  return Capture({"python3", "-c",
                  "import sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "print(len(z.infolist()), z.testzip())\n",
                  zip});
}

// An interrupted dist leaves no temporary archive; one that a killed run
// left is removed by the next dist there, while a live run's stays.
TEST(Dist, NoTemporaryArchiveOutlivesItsRun) {
  Cli cli;
  std::string root = cli.home / "big";
  cli.home.Write("big/project.wendle", "project big 1.0 \"Big\"\ndist all {*.img}\n");
  // Sparse: large enough to take a while, cheap to make.
  cli.home.Write("big/disk.img", "");
  ASSERT_EQ(::truncate((root + "/disk.img").c_str(), 1 << 30), 0);
  cli.cwd = root;
  auto listing = [&] {
    Words names;
    for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    auto run = cli.Start({"dist"}, cli.home / "log");
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
      for (const auto& name : listing()) seen = seen || IsTempName(name);
      if (!seen) ::usleep(500);
    }
    ASSERT_TRUE(seen) << cli.home.Read("log");
    ::kill(run->child->pid(), sig);
    EXPECT_EQ(run->Wait(), 128 + sig);
    EXPECT_EQ(listing(), (Words{"disk.img", "project.wendle"}));
  }
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  std::string killed = ".big-1.0-all.zip.tmp" + std::to_string(pid), live = ".big-1.0-all.zip.tmp1";
  cli.home.Write("big/" + killed, "left by a SIGKILL");
  cli.home.Write("big/" + live, "still being written");
  cli.home.Write("big/project.wendle", "project big 1.0 \"Big\"\ndist all {*.md}\n");
  EXPECT_EQ(cli.Run({"dist"}).out, "Making big-1.0-all.zip...\n\n");
  EXPECT_EQ(listing(), (Words{live, "big-1.0-all.zip", "disk.img", "project.wendle"}));
}

TEST(Dist, Zip64ForSeventyThousandFiles) {
  Cli cli;
  std::string root = cli.home / "big";
  cli.home.Write("big/project.wendle", "project big 1.0 \"Many files\"\ndist all {files/*/*}\n");
  for (int dir = 0; dir < 70; ++dir) {
    fs::create_directories(root + "/files/d" + std::to_string(dir));
    for (int i = 0; i < 1000; ++i)  // plain writes: the fixture needs no atomic replace
      std::ofstream(root + "/files/d" + std::to_string(dir) + "/f" + std::to_string(i)) << dir * 1000 + i;
  }
  cli.cwd = root;
  CliResult r = cli.Run({"dist"});
  EXPECT_EQ(r.out, "Making big-1.0-all.zip...\n\n");
  std::string zip = root + "/big-1.0-all.zip";
  EXPECT_NO_THROW(Capture({Unzip(), "-tqq", zip}));
  EXPECT_EQ(UnzipContent(zip, "big/files/d69/f999"), "69999");
  EXPECT_EQ(PythonTest(zip), "70000 None");
}

// A sparse file of 5 GB: an entry and an archive beyond 4 GiB.
// It takes half a minute; WENDLE_SKIP_LARGE_TESTS=1 leaves it out.
TEST(Dist, Zip64ForAFileOfFiveGigabytes) {
  if (std::getenv("WENDLE_SKIP_LARGE_TESTS")) GTEST_SKIP() << "WENDLE_SKIP_LARGE_TESTS is set";
  Cli cli;
  std::string root = cli.home / "huge";
  cli.home.Write("huge/project.wendle", "project huge 1.0 \"A large file\"\ndist all {*.img *.txt}\n");
  cli.home.Write("huge/a.txt", "before\n");
  cli.home.Write("huge/z.txt", "after\n");
  {
    int fd = ::open((root + "/disk.img").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);
    ASSERT_EQ(::pwrite(fd, "end", 3, (5LL << 30) - 3), 3);
    ::close(fd);
  }
  cli.cwd = root;
  CliResult r = cli.Run({"dist"});
  EXPECT_EQ(r.out, "Making huge-1.0-all.zip...\n\n");
  std::string zip = root + "/huge-1.0-all.zip";
  EXPECT_NO_THROW(Capture({Unzip(), "-tqq", zip}));
  EXPECT_EQ(UnzipContent(zip, "huge/z.txt"), "after");
  // Python reads the zip64 records (its CRC check of 5 GB would double the time).
  EXPECT_EQ(Capture({"python3", "-c",
                     "import sys, zipfile\n"
                     "z = zipfile.ZipFile(sys.argv[1])\n"
                     "print([(i.filename, i.file_size) for i in z.infolist()], z.read('huge/z.txt'))\n",
                     zip}),
            "[('huge/disk.img', 5368709120), ('huge/a.txt', 7), ('huge/z.txt', 6)] b'after\\n'");
  fs::remove(root + "/disk.img");
}

}  // namespace
}  // namespace wendle::testing
