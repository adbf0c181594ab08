#include "support/elf.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/files.h"

namespace wendle::elf {
namespace {

using Names = std::vector<std::string>;

// A small ELF image without section headers, as a stripped object may be:
// one loaded segment over the whole file, the dynamic table and its strings.
std::string Image(bool wide, bool big, const Names& needed) {
  const unsigned word = wide ? 8 : 4, ehsize = wide ? 64 : 52, phsize = wide ? 56 : 32, dynsize = 2 * word;
  std::string strtab(1, '\0');
  std::vector<uint64_t> offsets;
  for (const auto& n : needed) {
    offsets.push_back(strtab.size());
    strtab += n + '\0';
  }
  const uint64_t phoff = ehsize, dynoff = phoff + 2 * phsize;
  const uint64_t strtab_off = dynoff + (needed.size() + 2) * dynsize, total = strtab_off + strtab.size();
  const uint64_t base = 0x400000;  // the address the file is loaded at
  std::string out(total, '\0');
  auto put = [&](uint64_t at, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
      out[at + (big ? width - 1 - i : i)] = static_cast<char>((value >> (8 * i)) & 0xff);
  };
  out.replace(0, 4, "\x7f" "ELF");
  out[4] = wide ? 2 : 1;
  out[5] = big ? 2 : 1;
  out[6] = 1;
  put(wide ? 32 : 28, phoff, word);
  put(wide ? 54 : 42, phsize, 2);
  put(wide ? 56 : 44, 2, 2);
  auto segment = [&](uint64_t at, uint32_t type, uint64_t offset, uint64_t size) {
    put(at, type, 4);
    put(at + (wide ? 8 : 4), offset, word);
    put(at + (wide ? 16 : 8), base + offset, word);
    put(at + (wide ? 32 : 16), size, word);
  };
  segment(phoff, 1, 0, total);
  segment(phoff + phsize, 2, dynoff, (needed.size() + 2) * dynsize);
  uint64_t at = dynoff;
  for (uint64_t o : offsets) {
    put(at, 1, word);
    put(at + word, o, word);
    at += dynsize;
  }
  put(at, 5, word);
  put(at + word, base + strtab_off, word);
  out.replace(strtab_off, strtab.size(), strtab);
  return out;
}

TEST(Elf, NeededNamesInEveryLayout) {
  const Names two = {"libsqlite3.so.0", "libc.so.6"};
  for (bool wide : {false, true})
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(wide ? "64" : "32") + (big ? " big" : " little"));
      EXPECT_EQ(Needed(Image(wide, big, two)), two);
      EXPECT_EQ(Needed(Image(wide, big, {})), Names{});
    }
  // A real library of the system, read through its section headers.
  EXPECT_EQ(Needed(ReadBinary("/usr/lib/x86_64-linux-gnu/libtcl8.6.so")),
            (Names{"libz.so.1", "libm.so.6", "libc.so.6"}));
}

TEST(Elf, BrokenFilesAreNoAnswer) {
  const std::string good = Image(true, false, {"libx.so.1"});
  auto with = [&](size_t at, char c) {
    std::string s = good;
    s[at] = c;
    return s;
  };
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
  EXPECT_FALSE(IsElf("\x7f" "EL"));
}

}  // namespace
}  // namespace wendle::elf
