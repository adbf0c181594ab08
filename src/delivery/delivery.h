// What the delivery modules (tests, builds, releases, distributions) work
// with: the run's context and the modules they call.  The tools build one
// from the composition root; a test may build one from modules of its own.
#pragma once

#include "environment/basekit.h"
#include "environment/env.h"
#include "environment/teacup.h"
#include "project/project.h"
#include "support/context.h"

namespace wendle {

struct Delivery {
  Context& ctx;      ///< output, working directory, environment, host interpreter
  Project& project;  ///< the loaded project
  Env& env;          ///< helper programs and their versions
  Teacup& teacup;    ///< the repository client
  Basekit& basekit;  ///< the basekits at hand
  ProcessRunner& processes;  ///< starts the test runs, generators and the wrapper
};

}  // namespace wendle
