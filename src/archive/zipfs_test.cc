#include "archive/zipfs.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "archive/name_table.h"
#include "archive/zip_writer.h"
#include "support/failure.h"

namespace wendle {
namespace {

struct Zipfs : ::testing::Test {
  Zipfs() {
    Tcl_FindExecutable(nullptr);
    zipfs::Register();
  }
};

// A name of thousands of steps is indexed without a frame per step: the
// mount is made on a thread whose stack could not hold them.
TEST_F(Zipfs, MountsANameOfThousandsOfSteps) {
  std::string deep;
  for (int i = 0; i < 32000; ++i) deep += "d/";
  const std::string root = "/wendle-test-deep";
  // Several such names, apart from their first step: each costs its length
  // to index, not its length times its steps.
  std::vector<ZipEntry> entries {{deep + "f", "x", 0, 0644}, {"top.txt", "y", 0, 0644}};
  for (int i = 0; i < 16; ++i) entries.push_back({"a" + std::to_string(i) + "/" + deep + "g", "z", 0, 0644});
  const std::string zip = BuildZip(entries);
  struct Job {
    const std::string* root;
    const std::string* zip;
    std::string error;
  } job {&root, &zip, ""};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512u << 10);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    try {
      zipfs::MountBytes(*j->root, *j->zip);
    } catch (const Failure& f) {
      j->error = f.message();
    }
    return nullptr;
  }, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(job.error, "");
  EXPECT_TRUE(zipfs::IsFile(root + "/" + deep + "f"));
  EXPECT_TRUE(zipfs::IsDirectory(root + "/" + deep.substr(0, deep.size() - 1)));
  EXPECT_TRUE(zipfs::IsDirectory(root + "/d"));
  EXPECT_TRUE(zipfs::IsFile(root + "/top.txt"));
  EXPECT_TRUE(zipfs::IsFile(root + "/a15/" + deep + "g"));
  EXPECT_TRUE(zipfs::IsDirectory(root + "/a3/" + deep.substr(0, 19)));
  EXPECT_FALSE(zipfs::IsFile(root + "/a16/" + deep + "g"));
  zipfs::Unmount(root);
}

// The hashes of a name's directories, from one pass, are those of the
// directories' names taken whole, so a table finds each by its own name.
TEST(NameTable, PrefixesHashAsTheirNamesWhole) {
  std::vector<NamePrefix> parents;
  for (const std::string name : {"a", "a/b", "lib/tcl8.6/tzdata/Europe/Berlin", "x//y/", "/z"}) {
    const std::size_t whole = Prefixes(name, parents);
    EXPECT_EQ(whole, NameHash(name)) << name;
    std::size_t slashes = 0;
    for (const NamePrefix& p : parents) {
      EXPECT_EQ(name[p.end], '/') << name;
      EXPECT_EQ(p.hash, NameHash(std::string_view(name).substr(0, p.end))) << name;
      ++slashes;
    }
    EXPECT_EQ(slashes, static_cast<std::size_t>(std::count(name.begin(), name.end(), '/'))) << name;
  }
  // The table keeps views: the names outlive it.
  std::vector<std::string> keys {"s/"};
  for (int i = 1; i < 100; ++i) keys.push_back(keys.back() + "s/");
  NameTable<int> table(1);
  for (int i = 0; i < 100; ++i) table.Emplace(keys[i], NameHash(keys[i]), i);
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(table.Find(keys[i]), nullptr) << i;
    EXPECT_EQ(*table.Find(keys[i]), i);
  }
  EXPECT_EQ(table.Find("s"), nullptr);
}

std::vector<std::pair<std::string, std::string>> told;
void Record(const std::string& file, const std::string& message) { told.emplace_back(file, message); }

// A deflated member that passed the mount by the CRC of its stored bytes
// but inflates to other content fails when it is opened, with the reader's
// message, and the damage handler is told which mount and why.
TEST_F(Zipfs, AMemberThatFailsWhenReadTellsTheDamageHandler) {
  std::string zip = BuildZip({{"good.txt", "good\n", 0, 0644}, {"bad.txt", std::string(3000, 'b'), 0, 0644}});
  zip[zip.rfind("PK\x01\x02") + 16] ^= 1;  // the declared CRC of bad.txt, not its stored bytes
  const std::string root = "/wendle-test-forged";
  zipfs::MountBytes(root, zip);
  zipfs::OnDamage(Record);
  Tcl_Interp* interp = Tcl_CreateInterp();
  const std::string script = "set f [open " + root + "/good.txt]; set g [read $f]; close $f; "
                             "list $g [catch {open " + root + "/bad.txt} e] $e";
  ASSERT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK) << Tcl_GetStringResult(interp);
  const std::string message = "corrupt zip archive: the CRC of \"bad.txt\" does not match";
  EXPECT_EQ(std::string(Tcl_GetStringResult(interp)),
            "{good\n} 1 {couldn't open \"" + root + "/bad.txt\": " + message + "}");
  EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>> {{root, message}}));
  zipfs::OnDamage(nullptr);
  Tcl_DeleteInterp(interp);
  zipfs::Unmount(root);
}

}  // namespace
}  // namespace wendle
