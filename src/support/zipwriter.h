// A writer of ordinary PKZIP archives (deflate, no encryption, no zip64).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace wendle {

struct ZipEntry {
  std::string name;   ///< path inside the archive, "/" separators
  std::string data;   ///< the file's bytes
  std::time_t mtime = 0;
  std::uint32_t mode = 0644;  ///< Unix permission bits
};

/// The bytes of an archive holding the entries in order, each deflated.  No entries give a
/// valid empty archive.  Archives beyond the classic format's limits (65535
/// entries, 4 GiB) raise a ZIP failure.
std::string BuildZip(const std::vector<ZipEntry>& entries);

}  // namespace wendle
