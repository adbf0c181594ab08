// The entry point: global options, dispatch to a tool or a user script.
#pragma once

#include <string>

#include "support/util.h"

namespace wendle {

struct Run;

/// Runs one command line (the words after the program name).  Returns
/// normally or raises a Failure; printing failures is the caller's job.
void Main(Run& run, Words argv);

/// Prints a failure as the process entry reports it and returns the exit status.
int ReportFailure(std::ostream& out, const class Failure& failure);

}  // namespace wendle
