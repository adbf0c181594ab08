/*
 * Turns a directory of manpage sources into HTML pages and an index. Each source is expanded in
 * two passes: the first collects sections, anchors and items and checks them, the second writes
 * HTML from what was collected, so a page can link to things defined further down. State of one
 * page is cleared before the next, while titles and parent links build up over the whole run and
 * feed the index. The index must therefore be written after the last page.
 */
#include "docs/manpage.h"

#include <algorithm>
#include <filesystem>

#include "support/failure.h"
#include "support/files.h"
#include "support/glob.h"
#include "support/templates.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {

constexpr const char* kHeadTemplate = "manpage_head.html";

// [tag] and [xtag], which need no host.
constexpr const char* kTagBody = R"tcl(
    if {$text eq ""} {
        return "<tt>&lt;$name&gt;</tt>"
    }
    return "<tt>&lt;$name [expand $text]&gt;</tt>"
)tcl";

// For "expand(n)#usage" the page and tag are split and the link leads to that page; a plain
// "usage" becomes "#usage" on the current page. With more than one # the whole name is taken as
// the tag, and xref then refuses it.
constexpr const char* kXtagBody = R"tcl(
    set parts [split $name #]
    if {[llength $parts] == 2} {
        lassign $parts page tag
    } else {
        set page ""
        set tag $name
    }
    return "<tt>&lt;[xref $page#$tag $tag]&gt;</tt>"
)tcl";

}  // namespace

namespace manref {

// Decodes one character at a time, since a name may hold letters of more than one byte. Empty text
// is not a word.
bool WordChars(std::string_view text) {
  tcl::InitLibrary();
  if (text.empty()) return false;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    Tcl_UniChar ch = 0;
    p += Tcl_UtfToUniChar(p, &ch);
    // A word character of Tcl's regular expressions, \w: [[:alnum:]_].
    if (!(ch == '_' || Tcl_UniCharIsAlnum(ch))) return false;
  }
  return p == end;
}

// Takes a reference such as "expand(n)" apart into the name "expand" and the section "n". Either
// output may be null, and both are left alone when the result is false.
bool Parse(tcl::Host&, const std::string& ref, std::string* name, std::string* section) {
  // ^(\w+)\(([15ni])\)$
  size_t n = ref.size();
  // The length is tested first: below four characters there is no room for a name, and the
  // subtractions could wrap round.
  if (n < 4 || ref[n - 1] != ')' || ref[n - 3] != '(' || std::string_view("15ni").find(ref[n - 2]) == std::string_view::npos)
    return false;
  if (ref.find('\0') != std::string::npos || !WordChars(std::string_view(ref).substr(0, n - 3))) return false;
  if (name) *name = ref.substr(0, n - 3);
  if (section) *section = ref.substr(n - 2, 1);
  return true;
}

std::string Validate(tcl::Host& host, const std::string& ref) {
  if (!Parse(host, ref)) Invalid("invalid value \"" + ref + "\"");
  return ref;
}

}  // namespace manref

// The keys are the names of output directories; CreateIndex looks up its title by the last part of
// the path.
Manpage::Manpage(tcl::Host& host, std::ostream& out, DocClock clock)
    : HtmlDocument(host, out, std::move(clock)),
      man_sections_{{"man1", "Section 1: Applications"},
                    {"man5", "Section 5: File Formats"},
                    {"mann", "Section n: Tcl Packages"},
                    {"mani", "Section i: Tcl Interfaces"}} {}

Manpage::~Manpage() = default;

// Adds a section or replaces a default title: "3" and "Extras" give the key man3 and "Section 3:
// Extras". It changes index titles only, not the sections that Parse accepts.
void Manpage::ManSec(const std::string& num, const std::string& title) {
  man_sections_["man" + num] = "Section " + num + ": " + title;
}

// Works in steps, so that bad input stops the run before a page is written: read the options,
// collect and check the sources, work out each output path, then expand the pages and write the
// index. Without -outdir the pages go next to their sources.
void Manpage::Format(const std::string& indir, Words options) {
  std::string outdir = indir;
  trans_ = Trans{};
  ForOption(
      options,
      [&](const std::string& option) {
        std::string* target = option == "-header"    ? &trans_.header
                              : option == "-version" ? &trans_.version
                              : option == "-outdir"  ? &outdir
                                                     : nullptr;
        // False leaves an option unknown here to ForOption. A known one takes its value off the
        // same list of options.
        if (!target) return false;
        *target = Lshift(options);
        return true;
      },
      true);
  // Listed as bytes: a name that is not in the system encoding keeps its own.
  Words sources;
  const Disk& disk = Scope().disk();
  const GlobOptions found = {.unexamined = GlobOptions::kPassOver, .real_paths = true};
  for (const auto& entry : GlobTails(disk, indir, "*.manpage", found)) {
    if (!IsFile(disk, entry))
      Fatal("Cannot format \"" + entry + "\": it is " +
            (IsDirectory(disk, entry) ? "a directory" : "not a regular file"));
    sources.push_back(entry);
  }
  // Sorted, so that the pages and the index come out the same on every machine.
  sources = host_.DictSort(sources);
  const std::string index = tcl::Invoke(host_.interp(), {"file", "join", outdir, "index.html"});
  Words tails, outpaths;
  // All paths are worked out before the first page is written, so a source named index.manpage
  // ends the run with no output touched.
  for (const auto& source : sources) {
    tails.push_back(tcl::Invoke(host_.interp(), {"file", "tail", source}));
    std::string base = tcl::Invoke(host_.interp(), {"file", "rootname", tails.back()});
    outpaths.push_back(tcl::Invoke(host_.interp(), {"file", "join", outdir, base + ".html"}));
    // The index is written last and would silently replace the page.
    if (outpaths.back() == index)
      Fatal("Cannot format \"" + source + "\": its page " + index + " is where the directory index goes.");
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string& source = sources[i];
    const std::string& outpath = outpaths[i];
    // Has to come before the file name is set, because it clears the name.
    ResetPage();
    trans_.filename = tails[i];
    out_ << "Writing " << outpath << "\n";
    std::string html = macro().ExpandFile(source, Scope().disk());
    WriteFile(Scope(), outpath, html);
  }
  // Needs the titles and parents that the first pass of each page has recorded.
  CreateIndex(outdir);
}

// Clears what belongs to one page and leaves the titles, the page tree, the header and the
// version, which the whole run shares. The reset also drops the registered macros, so they are
// registered again here for each page.
void Manpage::ResetPage() {
  macro().Reset();
  trans_.filename.clear();
  trans_.manpage.clear();
  trans_.section.clear();
  trans_.sections.clear();
  trans_.anchors.clear();
  trans_.items.clear();

  Macro& m = macro();
  m.SmartAlias("manpage", "name title ?parent?", 2, 3, [this](const Words& a) { return ManpageMacro(a); });
  m.SmartAlias("/manpage", "", 0, 0, [this](const Words&) {
    // Pass 1 only checks the order: the name is still empty if no opening macro came before. The
    // footer is printed in pass 2.
    if (macro().Pass() == 1) {
      if (trans_.manpage.empty()) Invalid("encountered </manpage> before <manpage> in this file");
      return std::string();
    }
    return "<hr class=\"outdent\">\n<span class=\"outdent\">\n<i>Generated from " + trans_.filename + " on " +
           DocTimeStamp(host_, clock_) + "</i>\n</span>\n</body>\n</html>\n";
  });
  // Pass 1 records the anchor and the entry for the table of contents, and pass 2 prints the
  // heading. The current section is kept so that a subsection can tell whether one came before it.
  m.SmartAlias("section", "title", 1, 1, [this](const Words& a) {
    const std::string& title = a[0];
    if (macro().Pass() == 1) {
      AnchorSave(title);
      trans_.section = title;
      trans_.sections.emplace_back(0, title);
      return std::string();
    }
    return "<h2><a name=\"" + title + "\">" + title + "</a></h2>\n";
  });
  m.SmartAlias("subsection", "title", 1, 1, [this](const Words& a) {
    const std::string& title = a[0];
    if (macro().Pass() == 1) {
      AnchorSave(title);
      if (trans_.section.empty()) Invalid("subsection found before any section, \"" + title + "\"");
      trans_.sections.emplace_back(1, title);
      return std::string();
    }
    return "<h3><a name=\"" + title + "\">" + title + "</a></h3>\n";
  });
  m.SmartAlias("defitem", "name text", 2, 2, [this](const Words& a) {
    const std::string& name = a[0];
    // Expanded before the pass is looked at, since pass 1 stores the result for itemlist and pass
    // 2 prints it.
    std::string text = macro().ExpandOnce(a[1]);
    if (macro().Pass() == 1) {
      AnchorSave(name);
      trans_.items.emplace_back(name, text);
      return std::string();
    }
    return "<dt><b><a name=\"" + name + "\">" + text + "</a></b><dd>\n";
  });
  m.SmartAlias("defopt", "text", 1, 1, [this](const Words& a) {
    if (macro().Pass() == 1) return std::string();
    return "<dt><b>" + macro().ExpandOnce(a[0]) + "</b><dd>\n";
  });
  m.SmartAlias("itemlist", "", 0, 0, [this](const Words&) {
    std::string out;
    // Items may be defined after the list, so it waits for pass 2, when they are all known.
    if (macro().Pass() == 1) return out;
    for (const auto& [name, text] : trans_.items)
      out += "<span class=\"indent-1\"><a href=\"#" + name + "\">" + text + "</a></span><br>\n";
    return out;
  });
  m.SmartAlias("xref", "pageref ?text?", 1, 2, [this](const Words& a) { return Xref(a); });
  m.SmartAlias("version", "", 0, 0, [this](const Words&) { return trans_.version; });
  m.Proc("tag", "name {text \"\"}", kTagBody);
  m.Proc("xtag", "name", kXtagBody);
}

// Sections, subsections and items share one set of anchors, so a section and an item of the same
// name collide. Call it in pass 1 only: in pass 2 each anchor would count as a duplicate.
void Manpage::AnchorSave(const std::string& anchor) {
  if (!trans_.anchors.insert(anchor).second) Invalid("Duplicate anchor, \"" + anchor + "\"");
}

// In pass 1 it validates the page's name and files it under its parent or at the top level for the
// index. In pass 2 it prints the page head, the heading with a link to the parent, and the table
// of contents.
std::string Manpage::ManpageMacro(const Words& args) {
  const std::string& name = args[0];
  const std::string& title = args[1];
  std::string parent = args.size() > 2 ? args[2] : "";
  if (macro().Pass() == 1) {
    if (!trans_.manpage.empty()) Invalid("encountered two <manpage> macros in this file");
    trans_.manpage = name;
    trans_.titles[name] = title;
    manref::Validate(host_, name);
    if (args.size() > 2) manref::Validate(host_, parent);
    // Without a parent the list is the top level itself. A name already at the top level is
    // refused in either case, while one repeated under the same parent is entered once.
    Words& list = args.size() > 2 ? trans_.children[parent] : trans_.manpages;
    if (std::find(trans_.manpages.begin(), trans_.manpages.end(), name) != trans_.manpages.end())
      Invalid("encountered two manpage(5) files with the same name.");
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    return "";
  }
  std::string h1 = "<h1>" + name + ": " + title;
  if (args.size() > 2) h1 += " -- " + Xref({parent});
  h1 += "</h1>\n";
  return FillPageHead(TemplateText(kHeadTemplate), name + ": " + title, trans_.header) + h1 + "\n" + Contents() +
         "\n";
}

// Relies on the sections gathered in pass 1, and must run in pass 2, when Xref returns links. A
// section "Usage" gives a link to #Usage on a line of its own; subsections are indented.
std::string Manpage::Contents() {
  std::string out;
  for (const auto& [depth, title] : trans_.sections) {
    std::string link = Xref({"#" + title});
    out += depth == 0 ? link + "<br>\n" : "<span class=\"indent1\">" + link + "</span><br>\n";
  }
  return out + "<p>";
}

// Builds a link from a page, an anchor or both. "#usage" stays on the page, "expand(n)#usage"
// becomes ../mann/expand.html#usage with the text "usage", and a page beginning with http is used
// as it stands. Without a text the anchor is shown, or else the page.
std::string Manpage::Xref(const Words& args) {
  // The anchors are not complete yet in pass 1, so nothing is checked or printed.
  if (macro().Pass() == 1) return "";
  const std::string& pageref = args[0];
  std::string text = args.size() > 1 ? args[1] : "";
  Words parts = Split(pageref, '#');
  std::string page = parts[0];
  std::string anchor = parts.size() > 1 ? parts[1] : "";
  if (parts.size() > 2 || (page.empty() && anchor.empty())) Invalid("Invalid pageref: \"" + pageref + "\"");
  if (text.empty()) text = anchor.empty() ? page : anchor;
  std::string url, name, num;
  if (page.empty()) {
    // An unknown anchor is only reported; the link is still made and the page written.
    if (!trans_.anchors.count(anchor)) out_ << "Warning: unknown anchor, \"" << anchor << "\"\n";
  } else if (StartsWith(page, "http")) {
    url = page;
  } else if (manref::Parse(host_, page, &name, &num)) {
    // Goes up one level first, so links between pages assume sibling directories such as man1 and
    // mann.
    url = "../man" + num + "/" + name + ".html";
  } else {
    Invalid("Unrecognized pageId: \"" + page + "\"");
  }
  if (!anchor.empty()) url += "#" + anchor;
  return "<a href=\"" + url + "\">" + text + "</a>";
}

// An output directory ending in mann gets the title "Section n: Tcl Packages"; one with an unknown
// last part gets "Man Pages".
void Manpage::CreateIndex(const std::string& outdir) {
  std::string tail = tcl::Invoke(host_.interp(), {"file", "tail", outdir});
  auto it = man_sections_.find(tail);
  std::string title = it != man_sections_.end() ? it->second : "Man Pages";
  std::string fname = tcl::Invoke(host_.interp(), {"file", "join", outdir, "index.html"});
  out_ << "Writing " << fname << "\n";
  std::string html = FillPageHead(TemplateText(kHeadTemplate), title, trans_.header);
  html += "<h1>" + title + "</h1>\n\n";
  // Shared by all levels of the descent, so that a page is listed once in the whole tree and not
  // once for each parent.
  std::set<std::string> listed;
  IndexTree(trans_.manpages, listed, html);
  html += "<p><hr class=\"outdent\">\n<span class=\"outdent\">\n<i>Generated on " + DocTimeStamp(host_, clock_) +
          "</i>\n</span>\n</body>\n</html>\n";
  WriteFile(Scope(), fname, html);
}

void Manpage::IndexTree(const Words& names, std::set<std::string>& listed, std::string& html) {
  // A page is listed once, at its first place: parents that form a cycle
  // (one name declared with and without a parent) end the descent there.
  html += "<ul>\n";
  for (const auto& name : names) {
    if (!listed.insert(name).second) continue;
    std::string base;
    // The result needs no check: names are validated before they enter the tree. Links carry no
    // directory because the index lies beside its pages.
    manref::Parse(host_, name, &base);
    html += "<li><a href=\"" + base + ".html\">" + name + "</a> -- " + trans_.titles[name] + "\n";
    auto children = trans_.children.find(name);
    if (children != trans_.children.end()) {
      // Children already listed are left out beforehand, so a parent with none left gets no empty
      // list.
      Words fresh;
      for (const auto& child : children->second)
        if (!listed.count(child)) fresh.push_back(child);
      if (!fresh.empty()) IndexTree(fresh, listed, html);
    }
  }
  html += "</ul>\n";
}

}  // namespace wendle
