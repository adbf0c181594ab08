/*
 * Feeds Needed synthetic images built by ElfImage and one installed library, then damaged copies
 * of a good image, which must give nullopt rather than a partial list.
 */
#include "support/elf.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/files.h"
#include "testutil.h"

namespace wendle::elf {
namespace {

using testing::ElfImage;

using Names = std::vector<std::string>;

TEST(Elf, NeededNamesInEveryLayout) {
  const Names two = {"libsqlite3.so.0", "libc.so.6"};
  for (bool wide : {false, true})
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(wide ? "64" : "32") + (big ? " big" : " little"));
      EXPECT_EQ(Needed(ElfImage(two, wide, big)), two);
      // An image without names still gives a list, an empty one, which differs from nullopt.
      EXPECT_EQ(Needed(ElfImage({}, wide, big)), Names{});
    }
  // A real library of the system, read through its section headers.
  EXPECT_EQ(Needed(ReadBinary("/usr/lib/x86_64-linux-gnu/libtcl8.6.so")),
            (Names{"libz.so.1", "libm.so.6", "libc.so.6"}));
}

TEST(Elf, BrokenFilesAreNoAnswer) {
  const std::string good = ElfImage({"libx.so.1"});
  auto with = [&](size_t at, char c) {
    std::string s = good;
    s[at] = c;
    return s;
  };
  // The patched offsets fit the 64-bit layout: 64 + 2 * 56 + 8 = 184 passes the file header, two
  // program headers and the first dynamic entry's tag, landing on its value.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no ELF", "#!/bin/sh\necho hi\n" + std::string(64, ' ')},
      {"too short", good.substr(0, 40)},
      {"cut inside the dynamic table", good.substr(0, good.size() - 20)},
      {"a name without its end", good.substr(0, good.size() - 1)},
      {"an unknown class", with(4, 3)},
      {"program headers past the end", with(32 + 6, 0x7f)},
      {"a name offset past the table", with(64 + 2 * 56 + 8, 0x7f)},
  };
  for (const auto& c : cases) EXPECT_EQ(Needed(c.bytes), std::nullopt) << c.what;
  // The literal is split because E is a hex digit and would join the \x7f escape.
  EXPECT_FALSE(IsElf("\x7f" "EL"));
}

}  // namespace
}  // namespace wendle::elf
