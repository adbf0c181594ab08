// A table from the names of an archive's members (views of bytes that
// outlive it) to small values, open-addressed in one array.  An archive of
// many small members (a library's time zones) is indexed at every start of
// a program, and a node per name would cost an allocation for each.
//
// Names are hashed with FNV-1a, which reads a name from its first byte on,
// so that the hashes of all the directories above a name come from one pass
// over it (Prefixes): a name of thousands of steps costs its length, not its
// length times its steps.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace wendle {

inline constexpr std::size_t kNameHashSeed = 14695981039346656037ull;

/// The hash of `bytes`, continuing from the hash `h` of what comes before them.
inline std::size_t NameHash(std::string_view bytes, std::size_t h = kNameHashSeed) {
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

/// One directory above a name: where its name ends, and the hash of that name.
struct NamePrefix {
  std::size_t end;
  std::size_t hash;
};

/// The directories above `name` (the text before each "/" in it), from the
/// farthest, into `out`; returns the hash of the whole name.
inline std::size_t Prefixes(std::string_view name, std::vector<NamePrefix>& out) {
  out.clear();
  std::size_t h = kNameHashSeed, from = 0;
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
    h = NameHash(name.substr(from, slash - from), h);
    out.push_back({slash, h});
    from = slash;
  }
  return NameHash(name.substr(from), h);
}

template <typename Value>
class NameTable {
 public:
  struct Slot {
    std::string_view key;
    std::size_t hash = 0;
    Value value {};
    bool used = false;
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
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.used) {
        s.used = true;
        s.key = key;
        s.hash = hash;
        s.value = value;
        ++used_;
        return {&s, true};
      }
      if (s.hash == hash && s.key == key) return {&s, false};
    }
  }

  /// The value of `key`, or null.
  const Value* Find(std::string_view key) const {
    const std::size_t mask = slots_.size() - 1;
    const std::size_t hash = NameHash(key);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.hash == hash && s.key == key) return &s.value;
    }
  }

 private:
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot {});
    used_ = 0;
    for (const Slot& s : old)
      if (s.used) Emplace(s.key, s.hash, s.value);
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace wendle
