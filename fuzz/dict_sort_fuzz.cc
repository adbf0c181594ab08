// Sorts the lines of arbitrary bytes both natively and with Tcl's
// [lsort -dictionary]: where every line is ASCII the orders must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/tcl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static wendle::tcl::Host host;
  std::vector<std::string> items;
  std::string line;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\n') {
      items.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  for (const auto& item : items)
    if (!wendle::tcl::IsPlainAscii(item)) return 0;
  std::vector<std::string> tcl = wendle::tcl::ListSplit(
      wendle::tcl::Invoke(host.interp(), {"lsort", "-dictionary", wendle::tcl::ListQuote(items)}));
  if (host.DictSort(items) != tcl) abort();
  return 0;
}
