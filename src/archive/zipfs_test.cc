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
// directories' names taken whole, so a table finds each by its own name;
// the pass also tells whether the name's bytes are plain ones.
TEST(NameTable, PrefixesHashAsTheirNamesWhole) {
  std::vector<NamePrefix> parents;
  std::vector<std::string> names {"", "a", "a/b", "lib/tcl8.6/tzdata/Europe/Berlin", "x//y/", "/z", "/", "////////"};
  // A slash at every place in and around the eight-byte words it is read in.
  for (std::size_t len = 1; len <= 24; ++len) {
    for (std::size_t at = 0; at < len; ++at) {
      names.emplace_back(len, 'q');
      names.back()[at] = '/';
    }
  }
  for (const std::string& name : names) {
    const NameScan scan = Prefixes(name, parents);
    EXPECT_EQ(scan.hash, NameHash(name)) << name;
    EXPECT_TRUE(scan.plain) << name;
    std::vector<std::size_t> ends, slashes;
    for (const NamePrefix& p : parents) {
      ends.push_back(p.end);
      EXPECT_EQ(p.hash, NameHash(std::string_view(name).substr(0, p.end))) << name;
    }
    for (std::size_t i = 0; i < name.size(); ++i)
      if (name[i] == '/') slashes.push_back(i);
    EXPECT_EQ(ends, slashes) << name;
  }
  // One byte above 0x7f, NUL or backslash anywhere makes a name not plain;
  // the zeros that fill the last word of a name are none of its bytes.
  for (std::size_t len = 1; len <= 17; ++len) {
    for (std::size_t at = 0; at < len; ++at) {
      for (const char odd : {'\x80', '\xff', '\0', '\\'}) {
        std::string name(len, 'q');
        name[at] = odd;
        EXPECT_FALSE(Prefixes(name, parents).plain) << len << " " << at << " " << static_cast<int>(odd);
      }
    }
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
