// Build-time helper: takes stock of a fresh safe interpreter of the Tcl library it
// is linked with and writes it as C++ source, which the build compiles in.
//
//   mkstock <output.cc>
#include <filesystem>
#include <iostream>

#include "support/failure.h"
#include "support/files.h"
#include "support/sandbox_stock.h"
#include "support/tcl.h"

namespace wendle {

// This program takes stock itself: it has none compiled in.
const BuiltStock kBuiltStock = {"", "", 0};

}  // namespace wendle

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cout << "Usage: mkstock <output.cc>\n";
    return 1;
  }
  try {
    wendle::tcl::InterpPtr safe(wendle::NewSafeInterp());
    const std::string source =
        wendle::BuiltStockSource(wendle::TakeStock(safe.get()), wendle::tcl::LibraryPatchLevel());
    wendle::WriteFile(wendle::WriteScope(std::filesystem::absolute(argv[1]).parent_path().string()), argv[1], source);
  } catch (const wendle::Failure& failure) {
    std::cout << "mkstock: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
