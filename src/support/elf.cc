/*
 * Lists the shared libraries that an ELF image asks for, in either word size and byte order.
 * Needed checks the identification bytes, finds the dynamic section and its strings through the
 * section headers, or through the program headers if those name none, and then walks the tags. A
 * read outside the bytes yields 0 and sets a flag in Reader that stays set, so values count only
 * once ok() has been checked. An empty list means that nothing is needed, nullopt that the layout
 * could not be read.
 */
#include "support/elf.h"

#include <cstdint>

namespace wendle::elf {

namespace {

constexpr uint32_t kShtDynamic = 6;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtDynamic = 2;
constexpr uint64_t kDtNull = 0;
constexpr uint64_t kDtNeeded = 1;
constexpr uint64_t kDtStrtab = 5;

// Reads the fields of one file's layout, every access checked against the
// bytes: a field that lies outside makes the reader fail.
class Reader {
 public:
  // Byte 4 is the class, 2 for 64-bit; byte 5 is the byte order, 2 for big-endian.
  explicit Reader(std::string_view bytes) : bytes_(bytes) {
    wide_ = bytes.size() > 4 && bytes[4] == 2;
    big_ = bytes.size() > 5 && bytes[5] == 2;
  }
  bool wide() const { return wide_; }
  bool ok() const { return ok_; }
  size_t size() const { return bytes_.size(); }

  uint64_t Get(uint64_t at, unsigned width) {
    if (!Fits(at, width)) {
      ok_ = false;
      return 0;
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      // Takes the most significant byte first in both orders: the little-endian bytes 34 12 are
      // read from index 1, then 0, giving 0x1234.
      uint64_t byte = static_cast<unsigned char>(bytes_[static_cast<size_t>(at) + (big_ ? i : width - 1 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  }
  // A word of the file's class: 8 bytes in a 64-bit file, 4 in a 32-bit one.
  uint64_t Word(uint64_t at) { return Get(at, wide_ ? 8 : 4); }

  bool Fits(uint64_t at, uint64_t length) const {
    // Subtracts instead of adding at and length, since a sum of huge values from the file could
    // wrap. In 100 bytes, 8 at offset 96 fail because only 4 remain.
    return at <= bytes_.size() && length <= bytes_.size() - at;
  }
  // The NUL-terminated string at offset within [base, base + length).
  bool String(uint64_t base, uint64_t length, uint64_t offset, std::string& out) const {
    if (!Fits(base, length) || offset >= length) return false;
    std::string_view table = bytes_.substr(static_cast<size_t>(base), static_cast<size_t>(length));
    size_t end = table.find('\0', static_cast<size_t>(offset));
    if (end == std::string_view::npos) return false;
    out = std::string(table.substr(static_cast<size_t>(offset), end - static_cast<size_t>(offset)));
    return true;
  }

 private:
  std::string_view bytes_;
  bool wide_ = false, big_ = false, ok_ = true;
};

struct Span {
  uint64_t offset = 0, size = 0;
  bool found = false;
};

// The dynamic section and its string table from the section headers.
void FromSections(Reader& r, Span& dynamic, Span& strings) {
  const bool w = r.wide();
  uint64_t shoff = r.Word(w ? 40 : 32);
  uint64_t shentsize = r.Get(w ? 58 : 46, 2), shnum = r.Get(w ? 60 : 48, 2);
  // Without section headers this leaves dynamic unfound, which sends Needed to the program
  // headers. Entries smaller than the class's header size are not read.
  if (!r.ok() || shoff == 0 || shnum == 0 || shentsize < (w ? 64u : 40u)) return;
  for (uint64_t i = 0; i < shnum && r.ok(); ++i) {
    uint64_t sh = shoff + i * shentsize;
    if (r.Get(sh + 4, 4) != kShtDynamic) continue;
    dynamic = {r.Word(sh + (w ? 24 : 16)), r.Word(sh + (w ? 32 : 20)), true};
    uint64_t link = r.Get(sh + (w ? 40 : 24), 4);
    // The link is the index of the string table's header. If it is out of range, strings stays
    // unfound and Needed gives nullopt.
    if (link >= shnum) break;
    uint64_t str = shoff + link * shentsize;
    strings = {r.Word(str + (w ? 24 : 16)), r.Word(str + (w ? 32 : 20)), true};
    return;
  }
}

// The same from the program headers, for a file without section headers:
// the string table is found by its address in a loaded segment.
void FromSegments(Reader& r, Span& dynamic, Span& strings) {
  const bool w = r.wide();
  uint64_t phoff = r.Word(w ? 32 : 28);
  uint64_t phentsize = r.Get(w ? 54 : 42, 2), phnum = r.Get(w ? 56 : 44, 2);
  if (!r.ok() || phoff == 0 || phnum == 0 || phentsize < (w ? 56u : 32u)) return;
  auto field = [&](uint64_t ph, int which) {  // 0 offset, 1 vaddr, 2 filesz
    static const unsigned wide_at[] = {8, 16, 32}, narrow_at[] = {4, 8, 16};
    return r.Word(ph + (w ? wide_at[which] : narrow_at[which]));
  };
  for (uint64_t i = 0; i < phnum && r.ok(); ++i) {
    uint64_t ph = phoff + i * phentsize;
    if (r.Get(ph, 4) == kPtDynamic) dynamic = {field(ph, 0), field(ph, 2), true};
  }
  if (!dynamic.found || !r.ok()) return;
  const unsigned entry = w ? 16 : 8;
  uint64_t address = 0;
  bool has_strtab = false;
  // A table without a null tag ends at its recorded size or at the first read outside the bytes.
  for (uint64_t at = 0; at + entry <= dynamic.size && r.ok(); at += entry) {
    uint64_t tag = r.Word(dynamic.offset + at);
    if (tag == kDtNull) break;
    if (tag == kDtStrtab) {
      address = r.Word(dynamic.offset + at + entry / 2);
      has_strtab = true;
    }
  }
  if (!has_strtab) return;
  for (uint64_t i = 0; i < phnum && r.ok(); ++i) {
    uint64_t ph = phoff + i * phentsize;
    if (r.Get(ph, 4) != kPtLoad) continue;
    uint64_t offset = field(ph, 0), vaddr = field(ph, 1), filesz = field(ph, 2);
    // Turns the address into a file offset. For a segment at offset 0x1000, address 0x401000 and
    // size 0x500, a table at 0x401200 starts at 0x1200 with 0x300 bytes left as its bound.
    if (address >= vaddr && address - vaddr < filesz) {
      strings = {offset + (address - vaddr), filesz - (address - vaddr), true};
      return;
    }
  }
}

}  // namespace

// The literal is split because E is a hex digit and would otherwise join the \x7f escape.
bool IsElf(std::string_view bytes) { return bytes.size() >= 4 && bytes.substr(0, 4) == "\x7f" "ELF"; }

std::optional<std::vector<std::string>> Needed(std::string_view bytes) {
  // 52 bytes is the size of the 32-bit header, the smaller of the two.
  if (!IsElf(bytes) || bytes.size() < 52) return std::nullopt;
  if ((bytes[4] != 1 && bytes[4] != 2) || (bytes[5] != 1 && bytes[5] != 2)) return std::nullopt;
  Reader r(bytes);
  Span dynamic, strings;
  FromSections(r, dynamic, strings);
  if (!r.ok()) return std::nullopt;
  if (!dynamic.found) FromSegments(r, dynamic, strings);
  if (!r.ok()) return std::nullopt;
  std::vector<std::string> needed;
  if (!dynamic.found) return needed;  // statically linked
  // Checking the whole span here keeps the tag reads below within the bytes.
  if (!strings.found || !r.Fits(dynamic.offset, dynamic.size)) return std::nullopt;
  const unsigned entry = r.wide() ? 16 : 8;
  for (uint64_t at = 0; at + entry <= dynamic.size; at += entry) {
    uint64_t tag = r.Word(dynamic.offset + at);
    if (tag == kDtNull) break;
    if (tag != kDtNeeded) continue;
    std::string name;
    // One unreadable name discards the whole list, so a caller does not get a partial one.
    if (!r.String(strings.offset, strings.size, r.Word(dynamic.offset + at + entry / 2), name)) return std::nullopt;
    needed.push_back(std::move(name));
  }
  if (!r.ok()) return std::nullopt;
  return needed;
}

}  // namespace wendle::elf
