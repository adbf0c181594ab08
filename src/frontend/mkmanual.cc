// Build-time helper: writes the manual page wendle(1) and the bash
// completion script from the tool table, so that neither can drift from
// what `wendle help` prints.
//
//   mkmanual <page> <completion template> <completion script>
#include <filesystem>
#include <iostream>

#include "support/failure.h"
#include "support/files.h"
#include "tools/manual.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cout << "Usage: mkmanual <page> <completion template> <completion script>\n";
    return 1;
  }
  try {
    auto scope = [](const char* path) {
      return wendle::WriteScope(std::filesystem::absolute(path).parent_path().string());
    };
    wendle::WriteFile(scope(argv[1]), argv[1], wendle::ManPage());
    wendle::WriteFile(scope(argv[3]), argv[3], wendle::CompletionScript(wendle::ReadFile(argv[2])));
  } catch (const wendle::Failure& failure) {
    std::cout << "mkmanual: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
