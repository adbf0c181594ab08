// Everything one run of wendle knows: the shared context (output, options,
// environment, the host interpreter) and the module instances.
#pragma once

#include <ostream>
#include <string>

#include "delivery/delivery.h"
#include "environment/basekit.h"
#include "environment/config.h"
#include "environment/env.h"
#include "environment/teacup.h"
#include "environment/teapot.h"
#include "project/project.h"
#include "support/context.h"

namespace wendle {

/// The system's own metadata.
struct AppInfo {
  static constexpr const char* kProject = "tcl-wendle";
  static constexpr const char* kVersion = WENDLE_VERSION;  // from CMakeLists.txt
  static constexpr const char* kDescription = "Wendle Project Automation System for Tcl/Tk";
  static constexpr const char* kHomepage = "https://wendle.example.org";
};

/// The composition root: the entry point builds one Run, with one instance of
/// each module wired to the ones it needs, and hands it to a tool.
struct Run : Context {
  /// A run that prints to out, starts in cwd, sees the given environment and
  /// starts children with processes.
  Run(std::ostream& out, std::string cwd, Environ environ, ProcessRunner& processes = RealProcesses());

  /// The exit status of a run that ends normally; a tool may ask for 1.
  int exit_status = 0;

  ProcessRunner& processes;

  Config config;
  Env env;
  Teacup teacup;
  Teapot teapot;
  Project project;
  Basekit basekit;

  /// The Tcl shell of the environment, as the project and the tree types see it.
  TclShell Shell();

  /// The view of the run that the delivery modules work with.
  operator Delivery() { return Delivery{*this, project, env, teacup, basekit, processes}; }
};

}  // namespace wendle
