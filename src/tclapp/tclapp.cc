// tclapp: wraps an application's files into a starkit or, after a basekit,
// a starpack (tclapp/wrap.h tells how).
#include <iostream>

#include "support/failure.h"
#include "tclapp/wrap.h"

int main(int argc, char** argv) {
  try {
    wendle::tclapp::Wrap(wendle::Words(argv + 1, argv + argc), wendle::RealDisk(), std::cout);
    return 0;
  } catch (const wendle::Failure& f) {
    std::cout.flush();
    std::cerr << "tclapp: " << f.message() << "\n";
    return 1;
  }
}
