// The man page processor: every .manpage source of a section directory into
// an HTML page, and an index page listing them as a tree.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/tcl.h"
#include "support/util.h"
#include "docs/wendledoc.h"

namespace wendle {

/// Man page references name(section), section one of 1, 5, n and i.
namespace manref {
/// True when the text is one or more word characters as Tcl's regular
/// expressions know them (\w: letters, digits and underscore).
bool WordChars(std::string_view text);
/// The reference unchanged, or INVALID "invalid value "<ref>"".
std::string Validate(tcl::Host& host, const std::string& ref);
/// True when ref is a reference; then name and section are its two parts.
bool Parse(tcl::Host& host, const std::string& ref, std::string* name = nullptr, std::string* section = nullptr);
}  // namespace manref

class Manpage : public HtmlDocument {
 public:
  /// "Writing" lines and warnings go to out; time stamps come from the clock.
  Manpage(tcl::Host& host, std::ostream& out, DocClock clock = {});
  ~Manpage() override;

  /// Formats every *.manpage file of indir, then writes the directory's
  /// index.html; options -header, -version and -outdir.
  void Format(const std::string& indir, Words options);
  /// Adds or replaces the index title of the directory man<num>.
  void ManSec(const std::string& num, const std::string& title);

 private:
  struct Trans {
    // The directory.
    std::string header = "Software Man Page";
    std::string version = "0.0.0";
    Words manpages;
    std::map<std::string, Words> children;
    std::map<std::string, std::string> titles;
    // The page.
    std::string filename, manpage, section;
    std::vector<std::pair<int, std::string>> sections;
    std::set<std::string> anchors;
    std::vector<std::pair<std::string, std::string>> items;
  };

  void ResetPage();
  void AnchorSave(const std::string& anchor);
  std::string ManpageMacro(const Words& args);
  std::string Contents();
  std::string Xref(const Words& args);
  void CreateIndex(const std::string& outdir);
  void IndexTree(const Words& names, std::set<std::string>& listed, std::string& html);

  std::map<std::string, std::string> man_sections_;
  Trans trans_;
};

}  // namespace wendle
