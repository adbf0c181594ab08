// What the basekit module's tests and the basekit tool's tests share: the
// repository client answered from memory, listing a set of basekits, an 8.6
// shell, and the cache.  Modules is TestEnvironment for the module, TestRun for the tool.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <type_traits>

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

inline Config& ConfigOf(TestEnvironment& t) { return t.config; }
inline Config& ConfigOf(TestRun& t) { return t.run->config; }

template <class Modules>
struct BasekitFixture : ::testing::Test {
  BasekitFixture() : t(processes) {
    if constexpr (std::is_same_v<Modules, TestRun>) t.run->config.Init();
    ConfigOf(t).Set("helper.teacup", "/opt/tcl/bin/teacup");
    ConfigOf(t).Set("helper.tclsh", "/opt/tcl/bin/tclsh");
    processes.On({"tclsh"}, FakeProcesses::Exited(0, "8.6.13\n"));
    processes.On({"teacup", "list"}, [this](const ProcessSpec&) { return FakeProcesses::Exited(0, listing); });
  }
  void Cache(const std::string& name) { t.dir.Write("appdata/basekits/" + name, "kit"); }
  bool Cached(const std::string& name) const {
    return std::filesystem::exists(t.dir / ("appdata/basekits/" + name));
  }
  /// The client's command lines.
  std::string Log() const { return processes.Log("teacup"); }
  // name:source of every record.
  static std::string Summary(const Table& table) {
    std::string out;
    for (const Row& row : table) out += row.Get("appname") + ":" + row.Get("source") + "\n";
    return out;
  }

  FakeProcesses processes;
  std::string listing = kBasekitListing;
  Modules t;
};

}  // namespace wendle::testing
