/*
 * Turns tables of string cells into aligned text, and returns sorted or filtered copies without
 * touching the input table. A row keeps its cells in a vector, so a lookup is a linear scan and
 * the column order is the order of insertion. Formatting, sorting and filtering read cells through
 * the checked lookup, so a row that lacks a column they ask for raises ASSERT instead of showing a
 * blank. Where no columns or sort keys are given, the first row's keys stand for the whole table.
 */
#include "support/dictable.h"

#include <algorithm>
#include <cstdlib>

#include "support/failure.h"
#include "support/tcl.h"

namespace wendle {

void Row::Set(const std::string& key, const std::string& value) {
  for (auto& [k, v] : cells_)
    if (k == key) {
      v = value;
      return;
    }
  cells_.emplace_back(key, value);
}

const std::string& Row::Get(const std::string& key) const {
  for (const auto& [k, v] : cells_)
    if (k == key) return v;
  Precond(false, "table row has no column \"" + key + "\"");
  throw;  // unreachable
}

bool Row::Has(const std::string& key) const {
  for (const auto& [k, v] : cells_)
    if (k == key) return true;
  return false;
}

Words Row::Keys() const {
  Words keys;
  for (const auto& [k, v] : cells_) keys.push_back(k);
  return keys;
}

std::string FormatTable(const Table& table, const FormatOptions& options) {
  if (table.empty()) return "";
  Words columns = options.columns.empty() ? table.front().Keys() : options.columns;
  std::vector<Words> rows;
  if (options.show_headers) {
    Words header;
    for (const auto& c : columns) {
      auto it = options.headers.find(c);
      header.push_back(it == options.headers.end() ? c : it->second);
    }
    rows.push_back(header);
  }
  for (const auto& row : table) {
    Words cells;
    for (const auto& c : columns) cells.push_back(row.Get(c));
    rows.push_back(cells);
  }
  // The header labels are already in rows, so a label longer than its values widens the column.
  std::vector<size_t> width(columns.size(), 0);
  for (const auto& r : rows)
    for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], CharLength(r[i]));
  // The hyphen line can be made only once the widths are known, and at exactly that width it does
  // not change them.
  if (options.show_headers) {
    Words dashes;
    for (size_t w : width) dashes.push_back(std::string(w, '-'));
    rows.insert(rows.begin() + 1, dashes);
  }
  std::vector<bool> skip(columns.size(), false);
  for (size_t i = 0; i < columns.size(); ++i)
    skip[i] = std::find(options.skipsame.begin(), options.skipsame.end(), columns[i]) != options.skipsame.end();
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) out += '\n';
    out += options.leader;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) out += options.sep;
      std::string value = rows[r][i];
      // The comparison is with the stored cell above, not with what was printed, so a run of a, a,
      // a shows one a and then two blanks. PadRight still fills a cleared cell to the column's
      // width, which keeps the later columns aligned.
      if (skip[i] && value == (r ? rows[r - 1][i] : std::string())) value.clear();
      out += PadRight(value, width[i]);
    }
  }
  return out;
}

FormatOptions ParseFormatOptions(Words words) {
  FormatOptions o;
  // The callback shifts an option's value off the same words that ForOption walks, so it must
  // capture them by reference.
  ForOption(words, [&](const std::string& opt) {
    if (opt == "-leader") o.leader = Lshift(words);
    else if (opt == "-sep") o.sep = Lshift(words);
    else if (opt == "-columns") o.columns = tcl::ListSplit(Lshift(words));
    else if (opt == "-showheaders") o.show_headers = true;
    else if (opt == "-headers") {
      Words kv = tcl::ListSplit(Lshift(words));
      // A last key without a label is dropped: three words give one pair.
      for (size_t i = 0; i + 1 < kv.size(); i += 2) o.headers[kv[i]] = kv[i + 1];
    } else if (opt == "-skipsame") o.skipsame = tcl::ListSplit(Lshift(words));
    else return false;
    return true;
  });
  return o;
}

namespace {

struct Spec {
  std::string key;
  bool numeric = false, nocase = false, decreasing = false;
};

double ToNumber(const std::string& s) {
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  // strtod stops at the first character it cannot use, so "12x" leaves end on the x and is
  // refused. An empty string needs its own test, because end is then already at the terminator.
  Require(!s.empty() && end && *end == '\0', "expected floating-point number but got \"" + s + "\"", "ASSERT");
  return d;
}

int Compare(const Spec& spec, const std::string& a, const std::string& b) {
  int c;
  if (spec.numeric) {
    double x = ToNumber(a), y = ToNumber(b);
    c = x < y ? -1 : x > y ? 1 : 0;
  } else if (spec.nocase) {
    std::string la = a, lb = b;
    for (auto& ch : la) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (auto& ch : lb) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    c = la.compare(lb);
  } else {
    c = a.compare(b);
  }
  // compare may return any int, and negating the smallest one would overflow, so the result is
  // first cut to -1, 0 or 1.
  c = c < 0 ? -1 : c > 0 ? 1 : 0;
  return spec.decreasing ? -c : c;
}

}  // namespace

Table SortTable(const Table& table, const std::vector<Words>& specwords) {
  // This also keeps front() below from being called on an empty table.
  if (table.size() <= 1) return table;
  std::vector<Spec> specs;
  if (specwords.empty()) {
    for (const auto& k : table.front().Keys()) specs.push_back({k});
  }
  for (const auto& words : specwords) {
    Words rest = words;
    Spec s;
    s.key = Lshift(rest);
    ForOption(rest, [&](const std::string& opt) {
      if (opt == "-numeric") s.numeric = true;
      else if (opt == "-nocase") s.nocase = true;
      else if (opt == "-decreasing") s.decreasing = true;
      else return false;
      return true;
    }, true);
    specs.push_back(s);
  }
  Table sorted = table;
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Row& a, const Row& b) {
    for (const auto& s : specs) {
      int c = Compare(s, a.Get(s.key), b.Get(s.key));
      // The first specification that tells the two rows apart decides; on a full tie the stable
      // sort keeps their input order.
      if (c) return c < 0;
    }
    return false;
  });
  return sorted;
}

Table FilterTable(const Table& table, const std::vector<std::pair<std::string, std::string>>& patterns) {
  std::map<std::string, std::string> last;
  for (const auto& [k, p] : patterns) last[k] = p;
  Table out;
  for (const auto& row : table) {
    bool keep = true;
    for (const auto& [k, p] : last)
      if (!tcl::StringMatch(p, row.Get(k))) keep = false;
    if (keep) out.push_back(row);
  }
  return out;
}

}  // namespace wendle
