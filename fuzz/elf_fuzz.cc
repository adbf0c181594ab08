// Feeds arbitrary bytes to the ELF reader as a wrapped library: it must
// answer or refuse, never read outside the bytes, crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto needed = wendle::elf::Needed(bytes);
  if (needed && !wendle::elf::IsElf(bytes)) __builtin_trap();
  if (needed)
    for (const auto& name : *needed)
      if (name.size() >= size) __builtin_trap();  // every name comes from the bytes
  return 0;
}
