#include "archive/zipfs.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <utility>
#include <vector>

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
  const std::string zip = BuildZip({{deep + "f", "x", 0, 0644}, {"top.txt", "y", 0, 0644}});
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
  zipfs::Unmount(root);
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
