// Tables of rows (ordered key/value dictionaries with the same keys), printed
// as aligned columns, sorted and filtered.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/util.h"

namespace wendle {

class Row {
 public:
  Row() = default;
  Row(std::initializer_list<std::pair<std::string, std::string>> cells) : cells_(cells) {}
  /// Sets a cell, keeping the key's place (new keys go last).
  void Set(const std::string& key, const std::string& value);
  /// The value of a key; a missing key is an ASSERT failure.
  const std::string& Get(const std::string& key) const;
  bool Has(const std::string& key) const;
  Words Keys() const;
  const std::vector<std::pair<std::string, std::string>>& cells() const { return cells_; }

 private:
  std::vector<std::pair<std::string, std::string>> cells_;
};

using Table = std::vector<Row>;

struct FormatOptions {
  std::string leader;                         ///< put at the start of every line
  std::string sep = " ";                      ///< put between columns
  Words columns;                              ///< shown columns; empty: the first row's keys
  bool show_headers = false;                  ///< a header line and a line of hyphens
  std::map<std::string, std::string> headers; ///< labels replacing the keys
  Words skipsame;                             ///< columns whose repeated values show as blanks
};

/// The table as aligned lines (no final newline); "" for an empty table.
std::string FormatTable(const Table& table, const FormatOptions& options = {});

/// Reads format options from words ("-leader x", "-sep x", "-columns list",
/// "-showheaders", "-headers dict", "-skipsame list"); unknown ones are INVALID.
FormatOptions ParseFormatOptions(Words words);

/// Sorts stably by column specifications, each a list: a key and the options
/// -numeric, -nocase, -decreasing.  Without specifications every key of the
/// first row in order is one.
Table SortTable(const Table& table, const std::vector<Words>& specs = {});

/// The rows whose named columns match their glob patterns (a key named twice
/// counts with its last pattern).
Table FilterTable(const Table& table, const std::vector<std::pair<std::string, std::string>>& patterns);

}  // namespace wendle

namespace wendle {
/// Prints the formatted table and a newline.
inline void PutsTable(std::ostream& out, const Table& table, const FormatOptions& options = {}) {
  out << FormatTable(table, options) << '\n';
}
}  // namespace wendle
