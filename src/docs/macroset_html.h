// The HTML macro set: HTML tags and a few HTML building blocks as macros.
#pragma once

#include "docs/macro.h"

namespace wendle {

/// Installs the HTML macros as interpreter procedures of a macro instance.
class MacrosetHtml : public MacroSet {
 public:
  void Install(Macro& macro) override;
};

}  // namespace wendle
