/*
 * Supplies the HTML macros from constant tables and registers them as procedures of the
 * interpreter. Tags with a fixed text, style tags and macros with Tcl code of their own each take
 * a separate way in, because the first two can be answered without running a script. The listing
 * pair works through the context stack: the opening macro pushes a context and the closing one
 * pops the collected text and numbers its lines.
 */
#include "docs/macroset_html.h"

#include <string>

namespace wendle {

namespace {

struct ProcDef {
  const char* name;
  const char* args;
  const char* body;
};

// Macros whose text is fixed; any argument is Tcl's wrong # args error.
constexpr ProcDef kFixed[] = {
    {"/b", "", "</b>"},
    {"/i", "", "</i>"},
    {"/code", "", "</code>"},
    {"/tt", "", "</tt>"},
    {"/pre", "", "</pre>"},
    {"/em", "", "</em>"},
    {"/strong", "", "</strong>"},
    {"p", "", "<p>"},
    {"ul", "", "<ul>"},
    {"ol", "", "<ol>"},
    {"li", "", "<li>"},
    {"/p", "", "</p>"},
    {"/ul", "", "</ul>"},
    {"/ol", "", "</ol>"},
    {"/li", "", "</li>"},
    {"br", "", "<br>"},
    {"hrule", "", "<hr>\n"},
    {"lb", "", "&lt;"},
    {"rb", "", "&gt;"},
    {"deflist", "args", "<dl>\n"},
    {"/deflist", "args", "</dl>\n"},
    {"topiclist", "", "<table class=\"topiclist\">"},
    {"/topic", "", "</td></tr>"},
    {"/topiclist", "args", "</table>"},
    {"box", "", "<div class=\"box\">"},
    {"/box", "", "</div>"},
    {"example", "", "<pre class=\"example\">"},
    {"/example", "", "</pre>"},
};

// Tags that wrap their arguments when given some. Their closing forms are in the fixed table.
constexpr const char* kStyleTags[] = {"b", "i", "code", "tt", "pre", "em", "strong"};

// Macros with logic of their own.
constexpr ProcDef kProcs[] = {
    {"link", "url {text \"\"}", R"tcl(
    if {$text eq ""} {
        set text $url
    }
    return "<a href=\"$url\">$text</a>"
)tcl"},
    {"def", "text", R"tcl(
    return "<dt><b>[expand $text]</b><dd>\n"
)tcl"},
    {"topic", "topic", R"tcl(
    return "<tr class=\"topicrow\">\n<td class=\"topicname\">[expand $topic]</td>\n<td class=\"topictext\">"
)tcl"},
    {"listing", "", R"tcl(
    macro cpush listing
    return
)tcl"},
    {"/listing", "", R"tcl(
    # The string commands are named in full: Tcl compiles them inline then,
    # which it does not do for an ensemble in a safe interpreter.
    set text [::tcl::string::trim [macro cpop listing]]
    set out "<pre class=\"listing\">\n"
    if {$text eq ""} {
        return "$out\n</pre>\n"
    }
    set num 0
    foreach line [split $text \n] {
        # The number zero-padded to four digits, as format %04d pads it.
        if {[incr num] < 1000} {
            set digits [::tcl::string::range 000$num end-3 end]
        } else {
            set digits $num
        }
        append out "<span class=\"linenum\">$digits</span> $line\n"
    }
    return "$out</pre>\n"
)tcl"},
    {"mark", "symbol", R"tcl(
    return "<div class=\"mark\">$symbol</div>"
)tcl"},
    {"bigmark", "symbol", R"tcl(
    return "<div class=\"bigmark\">$symbol</div>"
)tcl"},
};

// Quotes text for Tcl without substitution. It holds only for text with balanced braces and no
// backslash at the end.
std::string Braced(const std::string& text) { return "{" + text + "}"; }

}  // namespace

void MacrosetHtml::Install(Macro& macro) {
  for (const char* tag : kStyleTags) {
    std::string open = std::string("<") + tag + ">", close = std::string("</") + tag + ">";
    // For b this gives a procedure returning <b> without arguments and <b>hello world</b> for <b
    // hello world>.
    macro.Proc(tag, "args",
               "if {[llength $args] == 0} {\n    return " + Braced(open) + "\n}\nreturn \"" + open +
                   "$args" + close + "\"");
    // Has to be the same text as the procedure returns without arguments, since it stands in for
    // that call.
    macro.NoteFixed(tag, open);
  }
  for (const ProcDef& p : kFixed) {
    // An entry with an args parameter accepts and ignores arguments, as in <deflist 1 2>, so it
    // needs a real procedure. With an empty list it is registered as fixed text.
    if (*p.args) macro.Proc(p.name, p.args, std::string("return ") + Braced(p.body));
    else macro.FixedProc(p.name, p.body);
  }
  for (const ProcDef& p : kProcs) macro.Proc(p.name, p.args, p.body);
}

}  // namespace wendle
