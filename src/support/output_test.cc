#include "support/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>

namespace wendle {
namespace {

// Everything that can be read from a non-blocking pipe right now.
std::string Available(int fd) {
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

TEST(LineFlushBuf, WritesOutAtEveryNewlineAndAtAFlush) {
  int fd[2];
  ASSERT_EQ(::pipe2(fd, O_NONBLOCK), 0);
  {
    LineFlushBuf buf(fd[1]);
    std::ostream out(&buf);
    out << "Building lib " << "x:";
    EXPECT_EQ(Available(fd[0]), "");
    out << "\n" << "partial";
    EXPECT_EQ(Available(fd[0]), "Building lib x:\n");
    out.put('\n');
    EXPECT_EQ(Available(fd[0]), "partial\n");
    out << "two\nlines\nand a rest";
    EXPECT_EQ(Available(fd[0]), "two\nlines\nand a rest");  // nothing held back once a line is complete
    out << "no newline";
    out.flush();
    EXPECT_EQ(Available(fd[0]), "no newline");
    out << "at the end";
  }
  EXPECT_EQ(Available(fd[0]), "at the end");  // written when the buffer goes
  ::close(fd[0]);
  ::close(fd[1]);
}

TEST(LineFlushBuf, AFailedWriteMarksTheStream) {
  LineFlushBuf buf(-1);
  std::ostream out(&buf);
  out << "lost\n";
  EXPECT_TRUE(out.bad());
}

}  // namespace
}  // namespace wendle
