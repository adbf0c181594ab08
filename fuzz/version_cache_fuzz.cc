// The remembered versions file: any bytes parse without a crash, and what
// the parser keeps is written back in a form that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "environment/version_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto entries = wendle::ParseVersionCache(text);
  std::string again = wendle::FormatVersionCache(entries);
  if (wendle::FormatVersionCache(wendle::ParseVersionCache(again)) != again) __builtin_trap();
  return 0;
}
