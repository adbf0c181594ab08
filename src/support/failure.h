// Failures: the one way errors travel from where they happen to the entry point.
#pragma once

#include <stdexcept>
#include <string>

namespace wendle {

/// An error with a code (a Tcl list of words such as "FATAL", "INVALID",
/// "PARMSET NOFILE"), a message, and a trace where one exists.
class Failure : public std::exception {
 public:
  Failure(std::string code, std::string message, std::string trace = "", int line = 0);

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  /// The stack trace; for failures raised in C++ code, the message itself.
  const std::string& trace() const { return trace_; }
  /// For a failure of a Tcl script, the line of the script where it
  /// happened (counted from 1); 0 where none is known.
  int line() const { return line_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string code_;
  std::string message_;
  std::string trace_;
  int line_ = 0;
};

/// Raises a failure with the given code and message.
[[noreturn]] void Raise(const std::string& code, const std::string& message);
/// Raises a user-facing FATAL failure.
[[noreturn]] void Fatal(const std::string& message);
/// Raises an INVALID failure (bad input).
[[noreturn]] void Invalid(const std::string& message);
/// Raises code (default INVALID) with message unless cond holds.
void Require(bool cond, const std::string& message, const std::string& code = "INVALID");
/// Raises ASSERT with message unless cond holds: a caller's programming error.
void Precond(bool cond, const std::string& message);
/// Raises ASSERT "Assertion failed: <text>".
[[noreturn]] void AssertFailed(const char* text);

}  // namespace wendle

/// Checks an internal invariant; a broken one raises ASSERT with the condition's text.
#define WENDLE_ASSERT(cond) \
  do {                                       \
    if (!(cond)) ::wendle::AssertFailed(#cond); \
  } while (0)
