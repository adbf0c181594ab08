// A table from the names of an archive's members (views of bytes that
// outlive it) to small values, open-addressed in one array.  An archive of
// many small members (a library's time zones) is indexed at every start of
// a program, and a node per name would cost an allocation for each.
//
// Names are hashed eight bytes at a time from their first byte on: the
// hash of a name is the state after its whole words, finished with the
// bytes after them and its length.  So the hashes of all the directories
// above a name come from one pass over it (Prefixes), at the cost of a
// finish at each "/": a name of thousands of steps costs its length, not
// its length times its steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace wendle {

namespace name_hash {

constexpr std::uint64_t kSeed = 0x243f6a8885a308d3u;
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kLows = 0x7f7f7f7f7f7f7f7fu;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

// Eight bytes from p, the first the lowest, whatever the machine's order.
inline std::uint64_t Word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

// The bytes [from, size) of s (fewer than eight) as a word, zeros above.
inline std::uint64_t Tail(std::string_view s, std::size_t from) {
  const std::size_t n = s.size() - from;
  if (n == 0) return 0;
  if (s.size() >= 8) return Word(s.data() + s.size() - 8) >> (8 * (8 - n));
  std::uint64_t w = 0;
  for (std::size_t k = 0; k < n; ++k) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[from + k])) << (8 * k);
  return w;
}

// The high bit of each byte of w that is `byte`, and no other bit.
inline std::uint64_t Bytes(std::uint64_t w, unsigned char byte) {
  const std::uint64_t x = w ^ (kOnes * byte);
  return ~(((x & kLows) + kLows) | x) & kHighs;
}

// The low n bytes of w (n < 8).
inline std::uint64_t Low(std::uint64_t w, std::size_t n) { return n ? w & (~std::uint64_t {0} >> (64 - 8 * n)) : 0; }

inline std::uint64_t Mix(std::uint64_t h, std::uint64_t w) {
  h = (h ^ w) * 0x9e3779b97f4a7c15u;
  return h ^ (h >> 32);
}

inline std::size_t Finish(std::uint64_t h, std::uint64_t tail, std::size_t size) {
  std::uint64_t x = h ^ tail ^ (static_cast<std::uint64_t>(size) * 0xc2b2ae3d27d4eb4fu);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdu;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53u;
  return static_cast<std::size_t>(x ^ (x >> 33));
}

}  // namespace name_hash

/// The hash of a name.
inline std::size_t NameHash(std::string_view name) {
  using namespace name_hash;
  std::uint64_t h = kSeed;
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) h = Mix(h, Word(name.data() + i));
  return Finish(h, Tail(name, i), name.size());
}

/// One directory above a name: where its name ends, and the hash of that name.
struct NamePrefix {
  std::size_t end;
  std::size_t hash;
};

/// What one pass over a name found.
struct NameScan {
  std::size_t hash;  ///< NameHash of the name
  /// No byte above 0x7f, no NUL and no backslash: bytes that a member's
  /// name holds as they are on every system.
  bool plain;
};

/// The directories above `name` (the text before each "/" in it), from the
/// farthest, into `out`; returns the hash of the whole name and what its
/// bytes are.
inline NameScan Prefixes(std::string_view name, std::vector<NamePrefix>& out) {
  using namespace name_hash;
  out.clear();
  std::uint64_t h = kSeed, odd = 0;
  for (std::size_t i = 0;; i += 8) {
    const bool whole = i + 8 <= name.size();
    const std::uint64_t w = whole ? Word(name.data() + i) : Tail(name, i);
    // The zeros above the last bytes of a name are none of its bytes.
    const std::uint64_t valid = whole ? kHighs : Low(kHighs, name.size() - i);
    odd |= (w & kHighs) | ((Bytes(w, 0) | Bytes(w, '\\')) & valid);
    for (std::uint64_t slashes = Bytes(w, '/'); slashes; slashes &= slashes - 1) {
      const std::size_t k = static_cast<std::size_t>(__builtin_ctzll(slashes)) / 8;
      out.push_back({i + k, Finish(h, Low(w, k), i + k)});
    }
    if (!whole) return {Finish(h, w, name.size()), odd == 0};
    h = Mix(h, w);
  }
}

/// Keys are shorter than 4 GiB.  A slot takes 24 bytes where the value
/// takes eight: a table of a few thousand names is a few pages, each one
/// a page fault at every start.
template <typename Value>
class NameTable {
 public:
  struct Slot {
    const char* data = nullptr;  ///< the key's bytes; null in a free slot
    std::uint32_t size = 0;
    std::uint32_t hash = 0;  ///< the low half of the key's NameHash
    Value value {};
    std::string_view key() const { return {data, size}; }
  };

  /// Room for about `expected` names before the table grows.
  explicit NameTable(std::size_t expected = 0) {
    std::size_t n = 16;
    while (n < expected * 2) n <<= 1;
    slots_.resize(n);
  }

  /// The slot of `key`, made with `value` where the key is new (second is
  /// true then).  A growing table moves its slots: a slot found before is
  /// not kept across a call that may add one.
  std::pair<Slot*, bool> Emplace(std::string_view key, const Value& value) {
    return Emplace(key, NameHash(key), value);
  }

  /// Emplace with the key's NameHash already known.
  std::pair<Slot*, bool> Emplace(std::string_view key, std::size_t hash, const Value& value) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    const auto low = static_cast<std::uint32_t>(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.data) {
        s.data = key.data() ? key.data() : "";
        s.size = static_cast<std::uint32_t>(key.size());
        s.hash = low;
        s.value = value;
        ++used_;
        return {&s, true};
      }
      if (s.hash == low && s.key() == key) return {&s, false};
    }
  }

  /// The value of `key`, or null.
  const Value* Find(std::string_view key) const {
    const std::size_t mask = slots_.size() - 1;
    const std::size_t hash = NameHash(key);
    const auto low = static_cast<std::uint32_t>(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.data) return nullptr;
      if (s.hash == low && s.key() == key) return &s.value;
    }
  }

 private:
  // The low half of a hash places a key as the whole does in a table of
  // fewer than 2^32 slots.
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot {});
    used_ = 0;
    for (const Slot& s : old)
      if (s.data) Emplace(s.key(), s.hash, s.value);
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace wendle
