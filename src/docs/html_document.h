// What the two document processors share: the macro expander with the HTML
// macro set, made on first use, and the scope their pages are written in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "docs/macro.h"
#include "docs/macroset_html.h"
#include "support/files.h"
#include "support/tcl.h"

namespace wendle {

/// The seconds since the epoch used for the time stamps of generated pages.
using DocClock = std::function<std::int64_t()>;

class HtmlDocument {
 public:
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  /// Where the pages may be written (the project root); Format needs it.
  void SetWriteScope(const WriteScope& scope) { scope_.emplace(scope); }

  std::string Expand(const std::string& text) { return macro().Expand(text); }
  std::string Eval(const std::string& script) { return macro().Eval(script); }
  std::string Lb() { return macro().Lb(); }
  std::string Rb() { return macro().Rb(); }
  /// The instance, made on first use with "<" and ">" as its brackets and
  /// the HTML macro set.
  Macro& macro();

 protected:
  /// Warnings go to out; the time stamps come from the clock (default: now).
  HtmlDocument(tcl::Host& host, std::ostream& out, DocClock clock);
  virtual ~HtmlDocument();
  /// What a processor adds to the instance as it is made, before anything else.
  virtual void Configure(Macro&) {}
  /// The scope given to SetWriteScope.
  const WriteScope& Scope() const;

  tcl::Host& host_;
  std::ostream& out_;
  DocClock clock_;
  MacrosetHtml html_;
  std::unique_ptr<Macro> macro_;

 private:
  std::optional<WriteScope> scope_;
};

}  // namespace wendle
