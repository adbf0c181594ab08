/*
 * Builds Failure objects and throws them under fixed or given codes, unconditionally or when a
 * condition is false.
 */
#include "support/failure.h"

namespace wendle {

Failure::Failure(std::string code, std::string message, std::string trace, int line)
    : code_(std::move(code)), message_(std::move(message)), trace_(std::move(trace)), line_(line) {
  // Reads the members, since the parameters have been moved from by now.
  if (trace_.empty()) trace_ = message_;
}

void Raise(const std::string& code, const std::string& message) { throw Failure(code, message); }
void Fatal(const std::string& message) { throw Failure("FATAL", message); }
void Invalid(const std::string& message) { throw Failure("INVALID", message); }

// The arguments are evaluated even when cond holds, so a costly message is paid for on success
// too.
void Require(bool cond, const std::string& message, const std::string& code) {
  if (!cond) throw Failure(code, message);
}

void Precond(bool cond, const std::string& message) {
  if (!cond) throw Failure("ASSERT", message);
}

void AssertFailed(const char* text) {
  throw Failure("ASSERT", std::string("Assertion failed: ") + text);
}

}  // namespace wendle
