#include "archive/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace wendle {
namespace {

std::uint32_t Zlib(std::uint32_t crc, const char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
}

// Every length around the widths it is taken in (16, 64 and 256 bytes),
// and longer ones, at every alignment of a cache line, after any CRC, is
// zlib's CRC; so is one taken in two parts.
TEST(Crc32, IsZlibsAtAnyLengthAlignmentAndStart) {
  std::mt19937 random(20270102);
  std::string bytes(70000, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 600; ++n) lengths.push_back(n);
  for (std::size_t n : {1023u, 1024u, 4095u, 4111u, 65536u, 69000u}) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    for (std::size_t at = 0; at < 64; at += n > 600 ? 7 : 1) {
      const std::uint32_t start = static_cast<std::uint32_t>(random());
      const char* p = bytes.data() + at;
      ASSERT_EQ(Crc32(start, p, n), Zlib(start, p, n)) << n << " bytes at " << at;
      const std::size_t half = n / 3;
      ASSERT_EQ(Crc32(Crc32(0, p, half), p + half, n - half), Zlib(0, p, n)) << n << " bytes at " << at;
    }
  }
  // All ones and all zeros: no lane may drop a bit that the others keep.
  for (const char fill : {'\0', '\xff'}) {
    const std::string same(4096, fill);
    for (std::size_t n = 16; n <= same.size(); n += 61) EXPECT_EQ(Crc32(0, same.data(), n), Zlib(0, same.data(), n)) << n;
  }
}

}  // namespace
}  // namespace wendle
