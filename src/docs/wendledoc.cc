/*
 * Turns one document with embedded macros into a single HTML page, expanding the source in two
 * passes. In pass 1 the section macros check their IDs and record them in document order in
 * trans_, while the macros that need the whole document give no text. PassCmd then numbers the
 * recorded sections, and pass 2 writes headings, contents and links from that record, so a
 * reference may point forward. Format starts from a fresh trans_ and writes the page only after
 * the expansion has succeeded.
 */
#include "docs/wendledoc.h"

#include <ctime>

#include "support/failure.h"
#include "support/files.h"
#include "support/normalize.h"
#include "docs/manpage.h"
#include "support/templates.h"

namespace wendle {

namespace {

constexpr const char* kHeadTemplate = "wendledoc_head.html";

// ^[a-z]\w*$
bool SectionIdSegment(const std::string& segment) {
  if (segment.empty() || segment[0] < 'a' || segment[0] > 'z') return false;
  // WordChars wants at least one character, so a segment of a single letter is accepted before it
  // is asked.
  return segment.size() == 1 || manref::WordChars(std::string_view(segment).substr(1));
}

/// "a preface", "a section", "an appendix".
std::string WithArticle(const std::string& stype) {
  bool vowel = !stype.empty() && std::string("aeiou").find(stype[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + stype;
}

/// The appendix letters of a number: 1 is A, 26 is Z, 27 is AA, 53 is AAA.
std::string AppendixLetters(int n) {
  // The letter is repeated, not counted on as in a spreadsheet: 28 gives index 27 % 26 = 1, so B,
  // and length 27 / 26 + 1 = 2, so BB. The number must be at least 1.
  char letter = static_cast<char>('A' + (n - 1) % 26);
  return std::string(static_cast<size_t>((n - 1) / 26 + 1), letter);
}

}  // namespace

std::string DocTimeStamp(tcl::Host& host, const DocClock& clock) {
  // An empty clock means the system time; a caller that needs repeatable output passes its own.
  std::int64_t seconds = clock ? clock() : static_cast<std::int64_t>(std::time(nullptr));
  return host.ClockFormat(seconds, "%a %b %d %H:%M:%S %Z %Y");
}

// Replaces %title and %header in one scan from left to right. Inserted text is never scanned
// again, so a title that contains %header keeps it literally. Any other percent sign, as in
// "width: 50%;", is copied as it is.
std::string FillPageHead(std::string_view head, const std::string& title, const std::string& header) {
  std::string out;
  out.reserve(head.size() + 2 * title.size() + header.size());
  size_t pos = 0;
  while (pos < head.size()) {
    size_t mark = head.find('%', pos);
    if (mark == std::string_view::npos) mark = head.size();
    out.append(head.substr(pos, mark - pos));
    pos = mark;
    if (pos >= head.size()) break;
    if (head.compare(pos, 6, "%title") == 0) {
      out += title;
      pos += 6;
    } else if (head.compare(pos, 7, "%header") == 0) {
      out += header;
      pos += 7;
    } else {
      out += '%';
      ++pos;
    }
  }
  return out;
}

Wendledoc::Wendledoc(tcl::Host& host, std::ostream& out, DocClock clock)
    : HtmlDocument(host, out, std::move(clock)) {}

Wendledoc::~Wendledoc() = default;

void Wendledoc::Configure(Macro& macro) { macro.SetPassCommand([this] { PassCmd(); }); }

void Wendledoc::Format(const std::string& infile, Words options) {
  // Drops sections, numbers and options of the previous document, so one object can format several
  // in turn.
  trans_ = Trans{};
  trans_.infile = infile;
  trans_.outfile = host_.FilePart(tcl::Host::PathPart::kRootname, infile) + ".html";
  ForOption(
      options,
      [&](const std::string& option) {
        // Picks the field that the option sets; an unknown option returns false without taking a
        // value from the list.
        std::string* target = option == "-outfile"   ? &trans_.outfile
                              : option == "-header"  ? &trans_.header
                              : option == "-version" ? &trans_.version
                              : option == "-manroot" ? &trans_.manroot
                                                     : nullptr;
        if (!target) return false;
        *target = Lshift(options);
        return true;
      },
      true);
  // A source whose name already ends in .html would be replaced by its own
  // page, and the document lost.
  if (NormalizePath(Scope().disk(), trans_.outfile, "", std::nullopt) ==
      NormalizePath(Scope().disk(), infile, "", std::nullopt))
    Fatal("Cannot format " + infile + ": the page would replace the document itself.");
  // The macros are defined anew for each document, before the expansion begins.
  Reset();
  std::string html = macro().ExpandFile(infile, Scope().disk());
  // The expansion is complete by now, so a document that fails leaves an existing page untouched.
  WriteFile(Scope(), trans_.outfile, html);
}

void Wendledoc::Reset() {
  macro().Reset();
  DefineMacros();
}

void Wendledoc::DefineMacros() {
  Macro& m = macro();
  m.SmartAlias("document", "title", 1, 1, [this](const Words& a) {
    if (macro().Pass() == 1) return std::string();
    return FillPageHead(TemplateText(kHeadTemplate), macro().ExpandOnce(a[0]), trans_.header);
  });
  m.SmartAlias("/document", "", 0, 0, [this](const Words&) {
    if (macro().Pass() == 1) return std::string();
    std::string fname = host_.FilePart(tcl::Host::PathPart::kTail, trans_.infile);
    return "<hr>\n<span>\n<i>Generated from " + fname + " on " + DocTimeStamp(host_, clock_) +
           "</i>\n</span>\n</body>\n</html>\n";
  });
  for (const char* stype : {"preface", "section", "appendix"}) {
    std::string kind = stype;
    m.SmartAlias(kind, "id title", 2, 2, [this, kind](const Words& a) { return SectionMacro(kind, a); });
  }
  m.SmartAlias("contents", "", 0, 0, [this](const Words&) {
    if (macro().Pass() == 1) {
      // The flag is set in pass 1 so that in pass 2 headings standing before the contents macro
      // also link back to the table.
      trans_.toc = true;
      return std::string();
    }
    return Contents();
  });
  m.SmartAlias("xref", "pageref ?text?", 1, 2, [this](const Words& a) { return Xref(a); });
  m.SmartAlias("version", "", 0, 0, [this](const Words&) { return trans_.version; });
}

std::string Wendledoc::SectionMacro(const std::string& stype, const Words& args) {
  const std::string& id = args[0];
  if (macro().Pass() == 1) {
    const Words segments = Split(id, '.');
    // The checks run before the ID is recorded, because CheckPrevious and CheckLevel take the last
    // entry of ids as the preceding section, and CheckUniqueness would otherwise find the ID
    // itself.
    CheckSyntax(id, segments);
    CheckUniqueness(id);
    CheckPrevious(id, stype);
    CheckLevel(id, stype, segments);
    trans_.ids.push_back(id);
    Section& s = trans_.sections[id];
    s.stype = stype;
    s.title = args[1];
    s.level = static_cast<int>(segments.size()) - 1;
    return "";
  }
  // The ID is an expanded argument, so it can differ between the passes if it contains a macro
  // whose text depends on the pass.
  if (!trans_.sections.count(id)) Invalid("Section ID changed between passes: \"" + id + "\"");
  return Header(id);
}

void Wendledoc::CheckSyntax(const std::string& id, const Words& segments) {
  for (const auto& segment : segments)
    if (!SectionIdSegment(segment)) Invalid("Invalid section ID: \"" + id + "\"");
}

void Wendledoc::CheckUniqueness(const std::string& id) {
  if (trans_.sections.count(id)) Invalid("Duplicate section ID: \"" + id + "\"");
}

void Wendledoc::CheckPrevious(const std::string& id, const std::string& stype) {
  if (trans_.ids.empty()) return;
  const std::string& ptype = trans_.sections.at(trans_.ids.back()).stype;
  // Together these rules force the order preface, section, appendix. An appendix may follow
  // anything, but a section after an appendix is refused.
  bool ok = stype == "preface"   ? ptype == "preface"
            : stype == "section" ? ptype == "preface" || ptype == "section"
                                 : true;
  if (!ok)
    Invalid(id + " is " + WithArticle(stype) + ", and " + WithArticle(stype) + " cannot follow " +
            WithArticle(ptype) + ".");
}

void Wendledoc::CheckLevel(const std::string& id, const std::string& stype, const Words& segments) {
  size_t level = segments.size() - 1;
  if (level == 0) return;
  auto prefix = [&] {
    return "Invalid section level: '" + id + "' is a level " + std::to_string(level) + " section ID,";
  };
  if (stype == "preface") Invalid(prefix() + "\nbut preface sections cannot have subsections.");
  // Stays null for the first section of the document. The code below relies on Invalid not
  // returning, since it dereferences pid right after the test.
  const std::string* pid = trans_.ids.empty() ? nullptr : &trans_.ids.back();
  if (!pid || trans_.sections.at(*pid).stype != stype)
    Invalid(prefix() + " but\nas the first " + stype + " in the document it must be a \nlevel 0 ID.");
  Words previous = Split(*pid, '.');
  // The parent part of the new ID must open the previous one. After a.b.x both a.b.c and a.d are
  // accepted; after a alone, a.b.c fails at i = 1 because the previous ID has no second segment.
  for (size_t i = 0; i < level; ++i) {
    if (i >= previous.size() || previous[i] != segments[i])
      Invalid("Section ID '" + id + "' cannot logically follow section '" + *pid + "'.");
  }
}

// Needs the complete list of IDs from pass 1 and has to run before pass 2 reads number and
// linktext. nums holds one counter per level: the levels 0, 1, 1, 0 give "1.", "1.1", "1.2" and
// "2.".
void Wendledoc::PassCmd() {
  std::vector<int> nums = {0};
  int plevel = 0;
  std::string ptype;
  for (const auto& id : trans_.ids) {
    Section& s = trans_.sections.at(id);
    int level = s.level;
    if (s.stype != ptype) {
      // Each kind counts from the start, so the first appendix is A however many sections came
      // before it.
      nums = {0};
    } else if (level > plevel) {
      nums.push_back(0);
    } else if (level < plevel) {
      // Cutting off the deeper counters makes the next subsection start again at 1: after 1.2.1 a
      // level 1 section becomes 1.3, and its first child 1.3.1.
      nums.resize(static_cast<size_t>(level) + 1);
    }
    if (nums.size() < static_cast<size_t>(level) + 1) nums.resize(static_cast<size_t>(level) + 1, 0);
    ++nums[static_cast<size_t>(level)];
    std::string rest;
    for (size_t i = 1; i < nums.size(); ++i) {
      rest += '.';
      rest += std::to_string(nums[i]);
    }
    std::string tail = level == 0 ? "." : "";
    if (s.stype == "preface") {
      s.number = "";
      s.linktext = s.title;
    } else {
      std::string first = s.stype == "appendix" ? AppendixLetters(nums[0]) : std::to_string(nums[0]);
      s.number = first + rest + tail;
      // The link text has no trailing dot, so a heading numbered "2." is referred to as "2". A
      // preface has no number and is referred to by its title.
      s.linktext = first + rest;
    }
    plevel = level;
    ptype = s.stype;
  }
}

std::string Wendledoc::Header(const std::string& id) {
  // Copies: macros in the title run while it is expanded.
  const Section& section = trans_.sections.at(id);
  const bool numbered = section.stype != "preface";
  const std::string number = numbered ? section.number : "";
  // Every level below the top shares h3; the depth shows only in the number.
  const char* tag = section.level == 0 ? "h2" : "h3";
  std::string title = macro().ExpandOnce(std::string(section.title));
  std::string out;
  out.reserve(48 + id.size() + number.size() + title.size());
  out += '<';
  out += tag;
  out += "><a name=\"";
  out += id;
  out += '"';
  if (trans_.toc) out += " href=\"#_toc\"";
  out += '>';
  if (numbered) {
    out += number;
    out += ' ';
  }
  out += title;
  out += "</a></";
  out += tag;
  out += ">\n";
  return out;
}

std::string Wendledoc::Contents() {
  // Built in place in one buffer: the contents of a long document are large,
  // and every copy of them is memory the process touches anew.
  size_t size = 64;
  for (const auto& id : trans_.ids) {
    const Section& s = trans_.sections.at(id);
    size += 64 + 2 * id.size() + s.number.size() + s.title.size();
  }
  std::string out;
  out.reserve(size);
  out += "<h2><a name=\"_toc\">Table of Contents</a></h2>\n\n";
  for (const auto& id : trans_.ids) {
    const Section& s = trans_.sections.at(id);
    // IDs of five or more segments still get a heading and a number but no line in the table.
    if (s.level >= 4) continue;
    out += "<span class=\"indent";
    out += std::to_string(s.level);
    out += "\"><a href=\"#";
    out += id;
    out += "\">";
    if (s.stype != "preface") {
      out += s.number;
      out += ' ';
    }
    out += s.title;
    out += "</a></span><br>\n";
  }
  out += "<p>";
  return out;
}

std::string Wendledoc::Xref(const Words& args) {
  // Sections further down are not known yet in pass 1, so nothing is looked up or warned about
  // until pass 2.
  if (macro().Pass() == 1) return "";
  const std::string& ref = args[0];
  std::string text = args.size() > 1 ? args[1] : "";
  // The whole reference is tried as a section ID first, so a section wins over any other reading
  // of the same text.
  auto section = trans_.sections.find(ref);
  if (section != trans_.sections.end()) {
    if (text.empty()) text = section->second.linktext;
    return "<a href=\"#" + ref + "\">" + text + "</a>";
  }
  Words parts = Split(ref, '#');
  if (parts.size() > 2 || parts[0].empty()) Invalid("Invalid xref: \"" + ref + "\"");
  const std::string& page = parts[0];
  std::string anchor = parts.size() > 1 ? parts[1] : "";
  // Without a text of its own the link shows the anchor if there is one: mylib(n)#open reads open,
  // and mylib(n) reads mylib(n).
  if (text.empty()) text = anchor.empty() ? page : anchor;
  std::string url, name, num;
  if (StartsWith(page, "http")) {
    url = page;
  } else if (manref::Parse(host_, page, &name, &num)) {
    if (trans_.manroot.empty()) Invalid("Invalid xref, man page references are not enabled.");
    // With the root ".." the reference mytool(1) becomes ../man1/mytool.html.
    url = trans_.manroot + "/man" + num + "/" + name + ".html";
  } else {
    out_ << "Warning: Unrecognized xref \"" << ref << "\"\n in " << trans_.infile << "\n";
    // The page is still produced; the reference stays visible in bold, with the warning naming the
    // source file.
    return "<b>&lt;xref " + tcl::QuoteElement(ref) + "&gt;</b>";
  }
  if (!anchor.empty()) url += "#" + anchor;
  return "<a href=\"" + url + "\">" + text + "</a>";
}

}  // namespace wendle
