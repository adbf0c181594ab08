// The CRC-32 of arbitrary bytes, taken whole from any offset and in two
// parts, is zlib's.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "archive/crc32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  // The first bytes choose the CRC to start from and where to split.
  const std::uint32_t start = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
  const std::size_t split = data[4];
  data += 5;
  size -= 5;
  for (std::size_t at = 0; at < 64 && at <= size; at += 13) {
    const std::size_t n = size - at;
    const auto want = static_cast<std::uint32_t>(crc32_z(start, data + at, n));
    if (wendle::Crc32(start, data + at, n) != want) abort();
    const std::size_t first = split < n ? split : n;
    if (wendle::Crc32(wendle::Crc32(start, data + at, first), data + at + first, n - first) != want) abort();
  }
  return 0;
}
