/*
 * Turns template text into generated text in two independent ways and writes results to disk.
 * Literal replacement goes through a single scanning routine, which the percent-placeholder form
 * feeds with a table it builds and the file writer feeds with the caller's mapping. Full Tcl
 * substitution instead strips the margin first, then runs in the caller's interpreter, so it can
 * execute commands there. Nothing is kept between calls.
 */
#include "support/template.h"

#include "support/files.h"
#include "support/normalize.h"
#include "support/tcl.h"

namespace wendle {

std::string MapReplace(std::string_view text, const SubstTable& table) {
  // Only a position holding the first byte of some key can start a match.
  bool starts[256] = {};
  for (const auto& [key, value] : table)
    if (!key.empty()) starts[static_cast<unsigned char>(key[0])] = true;

  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    if (starts[static_cast<unsigned char>(text[i])]) {
      for (const auto& [key, value] : table) {
        // Table order beats key length: with "%a" listed before "%ab", the text "%ab" becomes the
        // value of "%a" followed by "b". Near the end of the text compare sees only the bytes
        // left, so a longer key fails to match.
        if (!key.empty() && text.compare(i, key.size(), key) == 0) {
          out += value;
          i += key.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

SubstTable PairsOf(const Words& flat) {
  SubstTable table;
  for (size_t i = 0; i < flat.size(); i += 2)
    table.emplace_back(flat[i], i + 1 < flat.size() ? flat[i + 1] : std::string());
  return table;
}

std::string MapSubst(const std::string& text, const SubstTable& vars) {
  SubstTable table;
  table.reserve(vars.size() + 1);
  for (const auto& [name, value] : vars) table.emplace_back("%" + name, value);
  // Since replaced text is not rescanned, two backslashes before "%x" give one backslash and then
  // the value of x; they don't escape the placeholder.
  table.emplace_back("\\\\", "\\");
  return MapReplace(Outdent(text) + "\n", table);
}

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string TsubstMargin(const std::string& text) {
  static const std::string kMark = "|<--";
  size_t lead = 0;
  while (lead < text.size() && IsBlank(text[lead])) ++lead;
  if (text.compare(lead, kMark.size(), kMark) != 0) return text;
  size_t eol = text.find('\n', lead + kMark.size());
  if (eol == std::string::npos) return text;

  // The margin is the white space before the mark on the mark's own line.
  std::string leading = text.substr(0, lead);
  // For "\n    |<--\n      a\n  b" the indent is four spaces: the first body line becomes "  a",
  // while "  b" is shallower and stays whole.
  size_t nl = leading.rfind('\n');
  std::string indent = nl == std::string::npos ? leading : leading.substr(nl + 1);

  std::string out;
  size_t pos = eol + 1;
  while (true) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!indent.empty() && StartsWith(line, indent)) line.erase(0, indent.size());
    out += line;
    if (end == std::string::npos) break;
    out += '\n';
    pos = end + 1;
  }
  return out;
}

std::string TSubst(Tcl_Interp* interp, const std::string& text) {
  tcl::Obj source(TsubstMargin(text));
  Tcl_Obj* result = Tcl_SubstObj(interp, source.get(), TCL_SUBST_ALL);
  if (!result) throw tcl::FailureFrom(interp);
  // Tcl hands back an object without a reference of ours; the temporary Obj takes one and releases
  // it after str() has copied the text.
  return tcl::Obj(result).str();
}

void GenTree(const WriteScope& scope, const std::string& root, const SubstTable& files) {
  for (const auto& [path, content] : files) WriteFile(scope, NormalizePath(scope.disk(), root + "/" + path, "", std::nullopt), content);
}

void GenFile(const WriteScope& scope, const std::string& template_file, const std::string& filename, const SubstTable& mapping) {
  // The template is read and mapped in full before WriteFile is called, so a read that throws
  // writes nothing.
  WriteFile(scope, filename, MapReplace(ReadFile(template_file, scope.disk()), mapping));
}

}  // namespace wendle
