// Feeds arbitrary bytes to the parser of the repository client's CSV
// listing: every line after the header must become one record holding every
// column of the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "environment/teacup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string csv(reinterpret_cast<const char*>(data), size);
  wendle::Table records = wendle::Teacup::ParseListing(csv);
  size_t lines = 1;
  for (char c : csv) lines += c == '\n';
  if (records.size() != (lines < 2 ? 0 : lines - 1)) abort();
  std::string header = csv.substr(0, csv.find('\n'));
  for (const auto& row : records) {
    size_t start = 0;
    while (true) {
      size_t comma = header.find(',', start);
      if (!row.Has(header.substr(start, comma == std::string::npos ? std::string::npos : comma - start))) abort();
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return 0;
}
