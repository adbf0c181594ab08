/*
 * Runs two long builds as fixed sequences of steps that other modules carry out. Both read the
 * test settings first and print the success line last; a fatal error ends the sequence where it
 * occurs. BuildAll works on the current platform and tests the sources before it builds. BuildFor
 * does not test the sources: it turns a platform pattern into basekit pairs through
 * ChooseBasekits, checks them all, and only then builds.
 */
#include "delivery/release.h"

#include <algorithm>

#include "delivery/build.h"
#include "delivery/dist.h"
#include "delivery/documents.h"
#include "delivery/tester.h"
#include "environment/basekit.h"
#include "delivery/deps.h"
#include "support/failure.h"
#include "support/util.h"

namespace wendle::release {

namespace {

const char* kNoTkBasekit =
    "This project requires a Tk basekit, but no Tk\n"
    "basekit that meets your constraints was found on\n"
    "the local disk.  Use 'wendle basekit list' to see\n"
    "the basekits available from the 'net, and \n"
    "'wendle basekit get' to retrieve the one you need.";

const char* kNoTclBasekit =
    "This project requires a Tcl-only basekit, but no \n"
    "Tcl-only basekit that meets your constraints was found \n"
    "on the local disk.  Use 'wendle basekit list' to see\n"
    "the basekits available from the 'net, and \n"
    "'wendle basekit get' to retrieve the one you need.";

const char* kNothingToDo =
    "This project does not define any applications that are\n"
    "build as standalone executables, so there is nothing to\n"
    "do.";

const char* kSuccess = "***** Build Completed Successfully *****";

void Separator(const Delivery& d, const std::string& title) {
  d.ctx.out << "\n" << title << "\n" << std::string(75, '-') << "\n";
}

// Runs every test target quietly; false when any test failed.
bool RunAllTests(const Delivery& d, const tester::Settings& settings) { return tester::RunAll(d, "quiet", settings); }

// With WENDLE_TEST_APP, the tests again, on the application just built.
void TestBuiltApp(const Delivery& d, const tester::Settings& settings) {
  Separator(d, "Running all tests with " + settings.app + " as built");
  // settings.app is set here, so RunAll starts the tests with the application's basekit and puts
  // the packages of the built file first.
  if (!RunAllTests(d, settings)) {
    d.ctx.out << "\n";
    Fatal("Build failed due to test failures.");
  }
}

}  // namespace

void BuildAll(const Delivery& d) {
  Project& project = d.project;
  // Read before anything is printed or built, so a malformed WENDLE_TEST_JOBS, for one, is fatal
  // at once.
  const tester::Settings settings = tester::ReadSettings(d);
  d.ctx.out << "wendle build all\n";

  Separator(d, "Verifying external dependencies");
  build::WarnUndeclaredRequires(d);
  // Missing dependencies end the build with a plain return: no failure is raised, and the success
  // line is not printed.
  if (!DepsCheck(d.project, d.teacup)) {
    d.ctx.out << "External dependencies are not all up to date:\n\n";
    DepsShowStatus(d.ctx.out, d.project, d.teacup);
    return;
  }
  d.ctx.out << "All dependencies are up to date.\n";

  Separator(d, "Running all tests");
  // The application is tested as built once it is built (below); before,
  // the tests run on the sources.
  tester::Settings sources = settings;
  // With app still set, this run would need a file in bin that may not be built yet, or would test
  // one left from an earlier build. The copy shares its suites with settings, so a report written
  // after the second run covers both.
  sources.app.clear();
  if (!RunAllTests(d, sources)) {
    d.ctx.out << "\n";
    Fatal("Build failed due to test failures.");
  }

  Separator(d, "Formatting Documentation");
  FormatDocuments(d.ctx, d.project);

  if (!project.ProvideNames().empty()) {
    Separator(d, "Building Library .zip File(s)");
    build::BuildAllLibs(d);
  }
  if (!project.AppNames().empty()) {
    Separator(d, "Building Application(s)");
    build::BuildAllApps(d);
  }
  // Comes after the applications, whose files it runs, and before the distributions, so that an
  // application that fails its tests is not packed.
  if (!settings.app.empty()) TestBuiltApp(d, settings);
  if (!project.DistNames().empty()) {
    Separator(d, "Building Distribution .zip File(s)");
    dist::MakeAll(d.ctx, d.project);
  }
  d.ctx.out << "\n" << kSuccess << "\n";
}

namespace {

// The cached basekits that match the platform and version patterns and the
// threads flag, in table order.
Table MatchingBasekits(const Delivery& d, const std::string& platform, const std::string& version, bool threads) {
  std::vector<std::pair<std::string, std::string>> filter = {{"platform", platform}};
  if (!version.empty()) filter.push_back({"version", version});
  filter.push_back({"threaded", threads ? "yes" : "no"});
  return FilterTable(d.basekit.GetTable(d.env.VersionOf("tclsh"), {"-source", "local"}), filter);
}

}  // namespace

std::pair<Row, Row> ChooseBasekits(const Delivery& d, const std::string& platform, const std::string& version,
                                   bool threads) {
  Table table = MatchingBasekits(d, platform, version, threads);

  Row tcl, tk;
  std::string tcl_version = "0.0", tk_version = "0.0";
  for (const Row& row : table) {
    bool is_tk = row.Get("tcltk") == "tk";
    std::string& kept = is_tk ? tk_version : tcl_version;
    int order;
    try {
      order = d.ctx.tcl.VCompare(row.Get("version"), kept);
    } catch (const Failure&) {
      continue;  // a stray file in the cache ("8.6..1"), no basekit to choose
    }
    // Strictly greater, so the first of equals stays: Tk rows 8.5.1, 8.6.1 and 8.6.1 compare as
    // above, above and equal, which leaves the second row chosen. A version must also beat the
    // initial 0.0.
    if (order > 0) {
      kept = row.Get("version");
      (is_tk ? tk : tcl) = row;
    }
  }
  // A flavor without a match is still an empty row, which BuildFor recognizes by its missing name.
  return {tcl, tk};
}

void BuildFor(const Delivery& d, const std::string& platform, const std::string& version, bool threads) {
  Project& project = d.project;
  const tester::Settings settings = tester::ReadSettings(d);
  // A pattern may match several platforms ('linux-*'): each is built with
  // its own basekits, and each must have those that the applications need.
  Words platforms;
  for (const Row& row : MatchingBasekits(d, platform, version, threads)) Ladd(platforms, {row.Get("platform")});
  // Without this, choices would be empty and the loop below would check nothing. The pattern
  // itself yields one pair of empty rows, so the first exe application ends in the message for its
  // flavor.
  if (platforms.empty()) platforms.push_back(platform);
  std::vector<std::pair<Row, Row>> choices;
  for (const auto& p : platforms) choices.push_back(ChooseBasekits(d, p, version, threads));

  Words exes;
  for (const auto& app : project.AppNames()) {
    if (project.AppExeType(app) != "exe") continue;
    for (const auto& [tcl, tk] : choices) {
      // GUI applications need the Tk basekit, the others the Tcl-only one; a single platform
      // without it stops the build for all.
      if (project.AppGui(app) && !tk.Has("name")) Fatal(kNoTkBasekit);
      if (!project.AppGui(app) && !tcl.Has("name")) Fatal(kNoTclBasekit);
    }
    exes.push_back(app);
  }
  if (exes.empty()) Fatal(kNothingToDo);

  d.ctx.out << "\n"
          << "Wendle will now attempt to build this project's executables for \n"
          << "platform '" << platform << "'.  Wendle assumes that 'wendle build all'\n"
          << "has already succeeded for the current platform--all tests\n"
          << "pass, all documentation has been formatted, and any library\n"
          << ".zip files have been built.\n"
          << "\n";

  Separator(d, "Building Application(s)");
  // The platform given may be a pattern: the distributions are named after
  // the platforms of the basekits chosen, one zip for each.
  Words built;
  for (const auto& [tcl, tk] : choices) {
    for (const auto& app : exes) {
      // Refers into choices, which no longer changes, so the pointer handed to BuildApp stays
      // valid during the call. Two platforms and three applications make six builds.
      const Row& kit = project.AppGui(app) ? tk : tcl;
      build::BuildApp(d, app, &kit);
      Ladd(built, {kit.Get("platform")});
    }
  }
  // Only an executable for this machine can run its tests here.
  if (!settings.app.empty()) {
    // The test run looks for the executable named after this platform, so a chosen basekit must
    // have exactly this one. An application that is not among exes leaves here false, and the
    // build goes on without its tests.
    std::string current = d.ctx.tcl.PlatformId();
    bool here = false;
    if (std::find(exes.begin(), exes.end(), settings.app) != exes.end())
      for (const auto& [tcl, tk] : choices) here |= (project.AppGui(settings.app) ? tk : tcl).Get("platform") == current;
    if (here) {
      TestBuiltApp(d, settings);
    } else {
      d.ctx.out << "\nWENDLE_TEST_APP: " << settings.app << " was not built for this platform (" << current
                << "), so its tests were not run.\n";
    }
  }

  if (!project.DistNames().empty()) {
    Separator(d, "Building Distribution .zip File(s)");
    // A name without "%platform" is skipped; the others are made once for each entry of built.
    for (const auto& dist : project.DistNames())
      if (dist.find("%platform") != std::string::npos)
        for (const auto& p : built) dist::Make(d.ctx, d.project, dist, p);
  }
  d.ctx.out << "\n" << kSuccess << "\n";
}

}  // namespace wendle::release
