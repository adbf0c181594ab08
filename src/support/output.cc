/*
 * Gathers stream output in pending_ and passes it to write() through sync(), which single
 * characters, blocks, flushes and destruction all share. Once sync() returns, pending_ is empty
 * whether the write succeeded or failed.
 */
#include "support/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wendle {

namespace {

// Text held back without a newline is still written once it grows this long.
constexpr size_t kMaxPending = 1 << 16;

}  // namespace

LineFlushBuf::~LineFlushBuf() { sync(); }

int LineFlushBuf::overflow(int c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
  pending_ += traits_type::to_char_type(c);
  if (c == '\n' || pending_.size() >= kMaxPending) {
    if (sync() != 0) return traits_type::eof();
  }
  return c;
}

std::streamsize LineFlushBuf::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  pending_.append(s, static_cast<size_t>(n));
  if (std::memchr(s, '\n', static_cast<size_t>(n)) || pending_.size() >= kMaxPending) {
    if (sync() != 0) return 0;
  }
  return n;
}

int LineFlushBuf::sync() {
  size_t done = 0;
  while (done < pending_.size()) {
    ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      pending_.clear();
      return -1;
    }
    // A write may take fewer bytes than it was offered, so done moves on by what was taken and the
    // loop offers the remainder.
    done += static_cast<size_t>(n);
  }
  pending_.clear();
  return 0;
}

}  // namespace wendle
