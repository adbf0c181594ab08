// Feeds arbitrary bytes to the zip reader: every member it accepts must lie
// inside the data and have a safe name, and extracting never crashes.  The
// mount's check (Verify) passes a member that the full check passes, and
// passes one that the full check refuses only by the recorded CRC of its
// stored bytes, which extracting then refuses as the full check does; it
// gives the same verdict where the reader took the CRCs as it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <libdeflate.h>

#include "archive/zip_reader.h"
#include "support/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    auto z = wendle::ZipReader::Parse(bytes);
    // Read with its members, as a mount reads it: the same members.
    const auto read = wendle::ZipReader::Parse(bytes, true);
    if (read.Members().size() != z.Members().size()) abort();
    if (z.ArchiveStart() > size) abort();
    for (const auto& m : z.Members()) {
      const std::string n = "/" + std::string(m.name) + "/";
      if (m.name[0] == '/' || n.find("/../") != std::string::npos || n.find('\\') != std::string::npos) abort();
      std::string_view raw;
      try {
        raw = z.Raw(m);
      } catch (const wendle::Failure&) {
        continue;
      }
      if (raw.data() < bytes.data() || raw.data() + raw.size() > bytes.data() + size) abort();
      std::string checked, verified, extracted;
      auto failure = [](auto&& f) {
        try {
          f();
        } catch (const wendle::Failure& e) {
          return e.message();
        }
        return std::string();
      };
      checked = failure([&] { z.Check(m); });
      verified = failure([&] { z.Verify(m); });
      if (failure([&] { read.Verify(read.Members()[static_cast<std::size_t>(&m - z.Members().data())]); }) != verified)
        abort();
      extracted = failure([&] {
        if (z.Extract(m).size() != m.size) abort();
      });
      if (extracted != checked) abort();
      if (!verified.empty() && verified != checked) abort();
      if (verified.empty() && !checked.empty() &&
          (m.method != 8 || !m.stored_crc32 || libdeflate_crc32(0, raw.data(), raw.size()) != *m.stored_crc32))
        abort();
    }
  } catch (const wendle::Failure&) {
  }
  return 0;
}
