// The document processor: one .wendledoc file into one HTML page, with
// numbered sections, lettered appendices, a table of contents and
// cross-references.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <unordered_map>

#include "support/files.h"
#include "docs/html_document.h"
#include "support/tcl.h"
#include "support/util.h"

namespace wendle {

/// The time stamp of generated pages: "%a %b %d %H:%M:%S %Z %Y" of the clock.
std::string DocTimeStamp(tcl::Host& host, const DocClock& clock);

/// A page head template with its %title and %header filled in, in one pass.
std::string FillPageHead(std::string_view head, const std::string& title, const std::string& header);

class Wendledoc : public HtmlDocument {
 public:
  /// Warnings go to out; the time stamps come from the clock (default: now).
  Wendledoc(tcl::Host& host, std::ostream& out, DocClock clock = {});
  ~Wendledoc() override;

  /// Formats infile with the options -outfile, -header, -version and
  /// -manroot; writes the page only when the expansion succeeded.
  void Format(const std::string& infile, Words options);
  /// Makes the macro instance on first use, resets it and defines the
  /// document macros.
  void Reset();

 private:
  struct Section {
    std::string stype, title, number, linktext;
    int level = 0;
  };
  struct Trans {
    std::string infile, outfile;
    std::string header = "Project Documentation";
    std::string version = "0.0.0";
    std::string manroot = ".";
    bool toc = false;
    Words ids;
    std::unordered_map<std::string, Section> sections;
  };

  void DefineMacros();
  std::string SectionMacro(const std::string& stype, const Words& args);
  /// The checks of a new section; segments are the id's parts between dots.
  void CheckSyntax(const std::string& id, const Words& segments);
  void CheckUniqueness(const std::string& id);
  void CheckPrevious(const std::string& id, const std::string& stype);
  void CheckLevel(const std::string& id, const std::string& stype, const Words& segments);
  void PassCmd();
  void Configure(Macro& macro) override;
  std::string Header(const std::string& id);
  std::string Contents();
  std::string Xref(const Words& args);

  Trans trans_;
};

}  // namespace wendle
