// Our standard output: written out at the end of every line, so that progress
// is visible while a child runs and lines come out in the order they were made,
// also when the output is a file or a pipe.
#pragma once

#include <streambuf>
#include <string>

namespace wendle {

/// A stream buffer over a file descriptor that hands everything up to the
/// last newline to the system as soon as a newline is written, and the rest at
/// a flush.  A failed write drops the pending text and reports the failure to
/// the stream (badbit).
class LineFlushBuf : public std::streambuf {
 public:
  explicit LineFlushBuf(int fd) : fd_(fd) {}
  ~LineFlushBuf() override;
  LineFlushBuf(const LineFlushBuf&) = delete;
  LineFlushBuf& operator=(const LineFlushBuf&) = delete;

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  int fd_;
  std::string pending_;
};

}  // namespace wendle
