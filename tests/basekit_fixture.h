// What the basekit module's tests and the basekit tool's tests share: the
// fake repository client, primed with a listing of basekits, and the cache.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/dictable.h"
#include "testutil.h"

namespace wendle::testing {

// The repository's basekits as the fake client lists them (for every name
// asked: the table keeps one record per appname).
inline const char* const kBasekitListing =
    "entity,name,version,platform\n"
    "application,base-tcl-thread,8.6.1.1,linux-glibc2.3-ix86\n"
    "application,base-tk-thread,8.6.1.1,linux-glibc2.3-ix86\n"
    "application,base-tcl,8.6.1.1,linux-glibc2.3-ix86\n"
    "application,base-tcl-thread,8.6.1.1,win32-ix86\n"
    "application,base-tcl-thread,8.6.0.0,win32-ix86\n"
    "application,base-tk-thread,8.6.0.0,win32-ix86\n"
    "application,base-tk-thread,8.5.9.0,win32-ix86\n";

struct BasekitFixture : ::testing::Test {
  BasekitFixture() {
    run().environ["FAKE_TEACUP"] = t.dir / "fake";
    t.dir.Write("fake/log", "");
    run().config.Init();
    run().config.Set("helper.teacup", SourceDir() + "/tests/fixtures/bin/teacup");
    t.dir.Write("fake/list.out", kBasekitListing);
  }
  wendle::Run& run() { return *t.run; }
  void Cache(const std::string& name) { t.dir.Write("appdata/basekits/" + name, "kit"); }
  bool Cached(const std::string& name) const {
    return std::filesystem::exists(t.dir / ("appdata/basekits/" + name));
  }
  std::string Log() const { return t.dir.Read("fake/log"); }
  // name:source of every record.
  static std::string Summary(const Table& table) {
    std::string out;
    for (const Row& row : table) out += row.Get("appname") + ":" + row.Get("source") + "\n";
    return out;
  }

  TestRun t;
};

}  // namespace wendle::testing
