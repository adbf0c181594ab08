/*
 * Turns the text that a tcltest run prints into test cases, and those cases into a JUnit XML
 * report. Parse walks the output line by line, tries the small line matchers in a fixed order and
 * gathers one Case per file and test name; Xml then writes suites of such cases, passing free text
 * through Escape. Strip removes the pass, skip and timing lines that the caller did not ask to
 * see. Parse reads those same lines, so it has to be given the output before Strip has thinned it.
 * Nothing is kept between calls.
 */
#include "delivery/junit.h"

#include <cstdio>
#include <map>
#include <set>

namespace wendle::junit {

// Strip tests for three of these words, pass, skip and usec; body and error make it drop nothing.
const char* const kLevels = "body error pass skip usec";

namespace {

const std::string kPlus = "++++ ";
const std::string kBlock = "==== ";
const std::string kSection = "---- ";

// The size test comes first because the subtraction would wrap around for a text shorter than the
// tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The test name of a "++++ <name> took <n> µs" line, with the microseconds;
// false for another line.  tcltest writes µ in the system encoding: UTF-8 or
// ISO 8859-1.
bool TimeLine(const std::string& line, std::string* name, long long* usec) {
  if (!StartsWith(line, kPlus)) return false;
  std::string rest;
  if (EndsWith(line, " \xC2\xB5s")) {
    // The 4 is the tail in bytes: a space, two for the UTF-8 µ, and the s. The ISO 8859-1 form
    // below has a one-byte µ, hence 3.
    rest = line.substr(kPlus.size(), line.size() - kPlus.size() - 4);
  } else if (EndsWith(line, " \xB5s")) {
    rest = line.substr(kPlus.size(), line.size() - kPlus.size() - 3);
  } else {
    return false;
  }
  // The last " took " counts, since a test name may hold the word itself: "a took 3 took 12" gives
  // the name "a took 3" and 12 microseconds.
  size_t took = rest.rfind(" took ");
  if (took == std::string::npos) return false;
  std::string digits = rest.substr(took + 6);
  // Digits alone are let through, so std::stoll meets no sign, space or trailing text.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *name = rest.substr(0, took);
  *usec = std::stoll(digits);
  return true;
}

// "++++ <name> PASSED": the name.
bool PassLine(const std::string& line, std::string* name) {
  const std::string tail = " PASSED";
  // The strict size test demands a name of at least one character, and keeps the prefix and the
  // tail from sharing a space, as they would in "++++ PASSED".
  if (!StartsWith(line, kPlus) || !EndsWith(line, tail) || line.size() <= kPlus.size() + tail.size()) return false;
  *name = line.substr(kPlus.size(), line.size() - kPlus.size() - tail.size());
  return true;
}

// "++++ <name> SKIPPED: <reason>": the name and the reason.
bool SkipLine(const std::string& line, std::string* name, std::string* reason) {
  if (!StartsWith(line, kPlus)) return false;
  // The first marker after the prefix divides the line, so a reason may itself contain " SKIPPED:
  // ". The marker is 10 characters long, which is the offset used for the reason.
  size_t at = line.find(" SKIPPED: ", kPlus.size());
  if (at == std::string::npos || at == kPlus.size()) return false;
  *name = line.substr(kPlus.size(), at - kPlus.size());
  *reason = line.substr(at + 10);
  return true;
}

// "==== <text> FAILED": the text between.
bool FailedLine(const std::string& line, std::string* text) {
  const std::string tail = " FAILED";
  if (!StartsWith(line, kBlock) || !EndsWith(line, tail) || line.size() <= kBlock.size() + tail.size()) return false;
  *text = line.substr(kBlock.size(), line.size() - kBlock.size() - tail.size());
  return true;
}

// The lines of a "---- <title>" section of a failure report: up to the next
// section or block line.
std::string Section(const Words& lines, const std::string& title) {
  for (size_t i = 0; i < lines.size(); ++i) {
    // The title is matched as a prefix, so "Result should have been" also finds a heading that
    // goes on with the kind of matching used. The first section that fits is returned, and a
    // missing one gives "".
    if (!StartsWith(lines[i], kSection + title)) continue;
    Words body;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      if (StartsWith(lines[j], kSection) || StartsWith(lines[j], kBlock)) break;
      body.push_back(lines[j]);
    }
    return Join(body, "\n");
  }
  return "";
}

// What a failure report says in one message: the expected and the actual
// result where tcltest compared them, else its first remark.
std::string FailureMessage(const Words& lines) {
  for (const std::string& line : lines) {
    if (StartsWith(line, kSection + "Result was:")) {
      std::string expected;
      // Looks through the whole report, as the expected result may stand after the actual one.
      // Without such a section the expected part stays empty.
      for (const std::string& l : lines)
        if (StartsWith(l, kSection + "Result should have been")) expected = Section(lines, "Result should have been");
      return "expected: " + expected + "; actual: " + Section(lines, "Result was:");
    }
  }
  for (const std::string& line : lines)
    if (StartsWith(line, kSection)) return line.substr(kSection.size());
  return "failed";
}

// Text as XML character data: markup escaped, and what XML 1.0 cannot hold
// (control characters, bytes that are not UTF-8) as U+FFFD.
std::string Escape(const std::string& text, bool attribute) {
  std::string out;
  const std::string replacement = "\xEF\xBF\xBD";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // A quote ends an attribute value but is harmless in element text. Line feeds and tabs in
        // attributes become character references because an XML parser would otherwise normalise
        // them to spaces; a carriage return needs one in both places, or it would be read as a
        // line feed.
        case '"': out += attribute ? "&quot;" : "\""; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        case '\r': out += "&#13;"; break;
        default: out += c < 0x20 || c == 0x7f ? replacement : std::string(1, static_cast<char>(c));
      }
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence of a character XML allows.
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    // The chain above gives 3 for every byte from 0xE0 up that is not a four-byte lead, so 0xF5
    // and higher are taken back here.
    if (c >= 0xF5) len = 0;
    bool ok = len > 0 && i + len <= text.size();
    // The lead byte gives its payload bits and each continuation byte six more: E2 82 AC goes 0x2,
    // 0x82, 0x20AC.
    unsigned long cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // Rejects overlong forms (E0 80 AF would be 0x2F), surrogates, values past 0x10FFFF, 0xFFFE
      // and 0xFFFF, and the control characters 0x80 to 0x9F. Overlong two-byte forms are already
      // out, as C0 and C1 get length 0.
      ok = (len != 3 || cp >= 0x800) && (len != 4 || (cp >= 0x10000 && cp <= 0x10FFFF)) &&
           !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF && !(cp >= 0x80 && cp <= 0x9F);
    }
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out += replacement;
      // Moves on by one byte, not by the supposed length, so that a valid character right after a
      // broken sequence survives.
      ++i;
    }
  }
  return out;
}

// Six decimals keep the microseconds that tcltest reports; a negative time is written as zero.
std::string Seconds(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", seconds < 0 ? 0.0 : seconds);
  return buf;
}

}  // namespace

std::vector<Case> Parse(const std::string& output, const Words& files, const std::string& default_file) {
  std::set<std::string> file_names(files.begin(), files.end());
  std::vector<Case> cases;
  std::map<std::string, size_t> index;  // name and file -> case
  // Times are kept apart from the cases, so a timing line may come before or after the outcome.
  // One whose test has no outcome adds no case.
  std::map<std::string, long long> times;
  std::string file = default_file;
  // Finds or adds the case for a name in the current file, in order of first appearance. The NUL
  // keeps file and name from running together in the key. The reference holds until the next case
  // is added, as the vector may then move.
  auto at = [&](const std::string& name) -> Case& {
    auto [it, added] = index.emplace(file + '\0' + name, cases.size());
    if (added) {
      cases.push_back(Case{});
      cases.back().name = name;
      cases.back().file = file;
    }
    return cases[it->second];
  };
  Words lines = Split(output, '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string name, reason, text;
    long long usec = 0;
    if (file_names.count(line)) {
      // Tests belong to the last file name seen on a line of its own; those before the first go to
      // default_file.
      file = line;
    } else if (TimeLine(line, &name, &usec)) {
      times[file + '\0' + name] = usec;
    } else if (PassLine(line, &name)) {
      at(name).outcome = Case::Outcome::kPassed;
    } else if (SkipLine(line, &name, &reason)) {
      Case& c = at(name);
      c.outcome = Case::Outcome::kSkipped;
      c.message = reason;
    } else if (FailedLine(line, &text)) {
      // "==== <name> <description> FAILED" ... "==== <name> FAILED": the
      // report of one failed test, whose name the closing line gives.
      for (size_t j = i + 1; j < lines.size(); ++j) {
        std::string closing;
        // The added spaces make the name match whole words: "sum-1.1" closes "sum-1.1 adds
        // numbers" but not "sum-1.10 adds numbers".
        if (!FailedLine(lines[j], &closing) || !StartsWith(text + " ", closing + " ")) continue;
        Words report(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(j) + 1);
        Case& c = at(closing);
        c.outcome = Case::Outcome::kFailed;
        c.message = FailureMessage(report);
        c.detail = Join(report, "\n");
        // Resumes after the closing line, so that output quoted inside the report is not taken for
        // further results.
        i = j;
        break;
      }
    }
  }
  for (Case& c : cases) {
    auto it = times.find(c.file + '\0' + c.name);
    if (it != times.end()) c.seconds = static_cast<double>(it->second) / 1e6;
  }
  return cases;
}

std::string Strip(const std::string& output, const Words& shown) {
  std::set<std::string> levels(shown.begin(), shown.end());
  std::string out;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    size_t next = end == std::string::npos ? output.size() : end + 1;
    std::string line = output.substr(start, (end == std::string::npos ? output.size() : end) - start);
    std::string name, reason;
    long long usec = 0;
    bool added = (!levels.count("usec") && TimeLine(line, &name, &usec)) ||
                 (!levels.count("pass") && PassLine(line, &name)) ||
                 (!levels.count("skip") && SkipLine(line, &name, &reason));
    // Copies from the original text including its line feed, so kept lines stay byte for byte and
    // a last line without one gains none.
    if (!added) out.append(output, start, next - start);
    start = next;
  }
  return out;
}

std::string Xml(const std::string& project, const std::vector<Suite>& suites) {
  using O = Case::Outcome;
  auto count = [](const std::vector<Case>& cases, O outcome) {
    size_t n = 0;
    for (const Case& c : cases) n += c.outcome == outcome;
    return std::to_string(n);
  };
  std::vector<Case> all;
  double total = 0;
  for (const Suite& s : suites) {
    all.insert(all.end(), s.cases.begin(), s.cases.end());
    // The total adds up the suites' own times, not those of their cases.
    total += s.seconds;
  }
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<testsuites name=\"" + Escape(project, true) + "\" tests=\"" + std::to_string(all.size()) +
       "\" failures=\"" + count(all, O::kFailed) + "\" errors=\"" + count(all, O::kError) + "\" skipped=\"" +
       count(all, O::kSkipped) + "\" time=\"" + Seconds(total) + "\">\n";
  for (const Suite& s : suites) {
    x += "  <testsuite name=\"" + Escape(s.name, true) + "\" tests=\"" + std::to_string(s.cases.size()) +
         "\" failures=\"" + count(s.cases, O::kFailed) + "\" errors=\"" + count(s.cases, O::kError) +
         "\" skipped=\"" + count(s.cases, O::kSkipped) + "\" time=\"" + Seconds(s.seconds) + "\" timestamp=\"" +
         Escape(s.timestamp, true) + "\" file=\"" + Escape(s.dir + "/" + s.script, true) + "\">\n";
    for (const Case& c : s.cases) {
      // Drops the ".test" ending for the class name: "sum.test" in suite "lib" becomes "lib.sum".
      // A file called just ".test" keeps its name.
      std::string stem = c.file.size() > 5 && EndsWith(c.file, ".test") ? c.file.substr(0, c.file.size() - 5) : c.file;
      x += "    <testcase name=\"" + Escape(c.name, true) + "\" classname=\"" + Escape(s.name + "." + stem, true) +
           "\" file=\"" + Escape(s.dir + "/" + c.file, true) + "\" time=\"" + Seconds(c.seconds) + "\"";
      switch (c.outcome) {
        case O::kPassed:
          x += "/>\n";
          break;
        case O::kSkipped:
          x += ">\n      <skipped message=\"" + Escape(c.message, true) + "\"/>\n    </testcase>\n";
          break;
        case O::kFailed:
        // Parse does not produce kError; such cases reach this point from the caller and are told
        // apart by tag and type.
        case O::kError: {
          const char* tag = c.outcome == O::kFailed ? "failure" : "error";
          x += ">\n      <" + std::string(tag) + " message=\"" + Escape(c.message, true) + "\" type=\"" +
               (c.outcome == O::kFailed ? "tcltest" : "wendle") + "\">" + Escape(c.detail, false) + "</" + tag +
               ">\n    </testcase>\n";
          break;
        }
      }
    }
    x += "    <system-out>" + Escape(s.output, false) + "</system-out>\n";
    x += "  </testsuite>\n";
  }
  x += "</testsuites>\n";
  return x;
}

}  // namespace wendle::junit
