#include "support/tcl.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// Patterns that Host::Glob matches without an interpreter read as [glob]
// reads them, and so do the ones it leaves to [glob].
TEST(TclHost, GlobMatchesAsTheGlobCommand) {
  ScratchDir dir;
  for (const char* file : {"a.txt", "b.tcl", ".hidden", "sp ace.tcl", "br{ace}", "q[1]", "caf\xc3\xa9.tcl", "~tilde",
                           "lib/one/pkgIndex.tcl", "lib/.dot/x", "lib/two/x.tcl", "lib/{b}/x"})
    dir.Write(file, "");
  fs::create_directories(dir / "lib/empty");
  fs::create_symlink(dir / "missing", dir / "lib/dangling");
  const std::string& root = dir.path();
  const std::string patterns[] = {"*",          "*.tcl",       ".*",        "?.txt",      "\\[ab\\]*", "[ab]*",
                                  "q\\[1\\]",   "~*",          "lib/*",     "lib/.*",     "lib/*/*",   "lib/one/*",
                                  "lib/one/p*", "lib//one/*",  "nothing/*", "lib/one",    "{a,b}.*",   "lib/{b}/*",
                                  "lib\\/*",    "caf\xc3\xa9*", "/*",       "lib/*.tcl/", "sp ace*"};
  for (const std::string& base : {root, root + "/", root + "/lib", root + "/lib/", root + "/missing"}) {
    tcl::Host host, reference;
    for (const std::string& pattern : patterns) {
      Words expected = tcl::ListSplit(
          tcl::Invoke(reference.interp(), {"glob", "-nocomplain", "-directory", base, "--", pattern}));
      EXPECT_EQ(host.Glob(pattern, base), expected) << base << " " << pattern;
    }
  }
}

}  // namespace
}  // namespace wendle::testing
