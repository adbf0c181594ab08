// Process entry: runs one command line and maps its outcome to an exit status.
#include <unistd.h>

#include <iostream>

#include "frontend/entry.h"
#include "tools/run.h"
#include "support/disk.h"
#include "support/failure.h"
#include "support/output.h"
#include "support/temps.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // What the children start stays within reach of a signal that ends the run.
  wendle::AdoptOrphans();
  // Every line goes out when it is complete, and the process runner flushes
  // std::cout before any child starts, so a redirected or piped output shows
  // progress as it happens and in order with what children write.
  wendle::LineFlushBuf line_out(STDOUT_FILENO);
  std::streambuf* plain = std::cout.rdbuf(&line_out);
  std::string cwd = wendle::RealDisk().CurrentDir();
  if (cwd.empty()) cwd = ".";
  int status;
  {
    wendle::Run run(std::cout, cwd, wendle::CurrentEnviron());
    try {
      wendle::Main(run, wendle::Words(argv + 1, argv + argc));
      status = run.exit_status;
    } catch (const wendle::Failure& failure) {
      status = wendle::ReportFailure(std::cout, failure);
    } catch (const std::exception& e) {
      status = wendle::ReportFailure(std::cout, wendle::Failure("NONE", e.what()));
    }
    run.tcl.LeaveAtExit();
  }
  std::cout.flush();
  std::cout.rdbuf(plain);
  return status;
}
