#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/files.h"
#include "testutil.h"

namespace wendle {
namespace {

ino_t Inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

// WriteFile leaves a file alone when its text, after line-end translation,
// is the new text; the comparison reads the file a block at a time.
TEST(WriteFile, ComparesTranslatedTextBeforeWriting) {
  struct Case {
    std::string old_bytes, text;
    bool untouched;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n", true},
      {"a\rb\r", "a\nb\n", true},
      {"a\nb", "a\nbc", false},
      {"a\nbc", "a\nb", false},
      {"", "", true},
      {"x", "", false},
      // A CR LF split across two read blocks is one line end.
      {std::string(65535, 'x') + "\r\n" + "y", std::string(65535, 'x') + "\ny", true},
      {std::string(65535, 'x') + "\r\r" + "y", std::string(65535, 'x') + "\n\ny", true},
      {std::string(200000, 'z'), std::string(199999, 'z') + "q", false},
  };
  testing::ScratchDir dir;
  for (const auto& c : cases) {
    dir.Write("f.txt", c.old_bytes);
    ino_t before = Inode(dir / "f.txt");
    WriteFile(WriteScope(dir.path()), dir / "f.txt", c.text);
    EXPECT_EQ(Inode(dir / "f.txt") == before, c.untouched) << c.text.size();
    EXPECT_EQ(ReadFile(dir / "f.txt"), c.text);
  }
}

}  // namespace
}  // namespace wendle
