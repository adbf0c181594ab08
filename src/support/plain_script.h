// A reader of Tcl scripts in a plain form, without an interpreter: commands
// of literal words, one to a line.  Evaluating a short file in a sandbox
// costs more than the rest of a short run, and nearly every configuration
// and project file is in that form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendle {

/// What a plain script may hold beyond bare and braced words.
struct PlainScriptForm {
  bool quoted_words = false;  ///< words in double quotes, with no backslash, $ or [ inside
};

/// The commands of a script, each as the words Tcl would pass to it, when
/// the script is in the plain form: lines that are empty, comments (without
/// a backslash at the end), or one command of words separated by blanks,
/// each bare (with none of Tcl's special characters), in braces (with no
/// backslash inside) or, if the form allows, in double quotes; all in valid
/// UTF-8 of the Basic Multilingual Plane without control characters but tab
/// and newline.  For anything else nullopt: whether such a script is valid,
/// and what it means, is for Tcl to say.  Where it answers, the answer is
/// what evaluating the text as a script would pass to its commands.
std::optional<std::vector<std::vector<std::string>>> ReadPlainScript(std::string_view text,
                                                                      PlainScriptForm form = {});

}  // namespace wendle
