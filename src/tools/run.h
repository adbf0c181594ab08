// Everything one run of wendle knows: output, options, environment, the host
// interpreter and the module instances.
#pragma once

#include <ostream>
#include <string>

#include "environment/basekit.h"
#include "environment/config.h"
#include "environment/env.h"
#include "environment/teacup.h"
#include "environment/teapot.h"
#include "project/project.h"
#include "support/process.h"
#include "support/tcl.h"

namespace wendle {

/// The system's own metadata.
struct AppInfo {
  static constexpr const char* kProject = "tcl-wendle";
  static constexpr const char* kVersion = WENDLE_VERSION;  // from CMakeLists.txt
  static constexpr const char* kDescription = "Wendle Project Automation System for Tcl/Tk";
  static constexpr const char* kHomepage = "https://wendle.example.org";
};

struct Run {
  /// A run that prints to out, starts in cwd and sees the given environment.
  Run(std::ostream& out, std::string cwd, Environ environ);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  std::ostream& out;
  bool verbose = false;
  /// The exit status of a run that ends normally; a tool may ask for 1.
  int exit_status = 0;
  /// The working directory; relative paths are taken from here.
  std::string cwd;
  /// The environment of this process and of its children.
  Environ environ;

  tcl::Host tcl;
  Config config;
  Env env;
  Teacup teacup;
  Teapot teapot;
  Project project;
  Basekit basekit;

  /// Prints text and a newline when -verbose was given.
  void Vputs(const std::string& text);
  /// An environment variable's value; "" when unset.
  std::string GetEnv(const std::string& name) const;
};

}  // namespace wendle
