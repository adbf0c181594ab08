/*
 * Builds the macro expander on first request, then reuses it, and refuses page writes until a
 * scope is set.
 */
#include "docs/html_document.h"

#include <utility>

#include "support/failure.h"

namespace wendle {

HtmlDocument::HtmlDocument(tcl::Host& host, std::ostream& out, DocClock clock)
    : host_(host), out_(out), clock_(std::move(clock)) {}

HtmlDocument::~HtmlDocument() = default;

Macro& HtmlDocument::macro() {
  if (!macro_) {
    macro_ = std::make_unique<Macro>(host_);
    // Called here because a virtual call from the base constructor would miss the derived
    // override.
    Configure(*macro_);
    macro_->SetBrackets("<", ">");
    macro_->AddMacroSet(html_);
  }
  return *macro_;
}

const WriteScope& HtmlDocument::Scope() const {
  Precond(scope_.has_value(), "no write scope for the pages");
  return *scope_;
}

}  // namespace wendle
