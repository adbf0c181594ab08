// The CRC-32 of zip (and zlib, gzip): every member's bytes are checked by
// it at each start of a kit, so it is taken with the widest carry-less
// multiplication that the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wendle {

/// The CRC-32 of the `size` bytes at `data`, continuing from `crc` (the
/// CRC of the bytes before them; 0 for none), as zlib's crc32 computes it.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace wendle
