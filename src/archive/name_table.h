// A table from the names of an archive's members (views of bytes that
// outlive it) to small values, open-addressed in one array.  An archive of
// many small members (a library's time zones) is indexed at every start of
// a program, and a node per name would cost an allocation for each.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace wendle {

template <typename Value>
class NameTable {
 public:
  struct Slot {
    std::string_view key;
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
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view> {}(key) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.used) {
        s.used = true;
        s.key = key;
        s.value = value;
        ++used_;
        return {&s, true};
      }
      if (s.key == key) return {&s, false};
    }
  }

  /// The value of `key`, or null.
  const Value* Find(std::string_view key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view> {}(key) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == key) return &s.value;
    }
  }

 private:
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot {});
    used_ = 0;
    for (const Slot& s : old)
      if (s.used) Emplace(s.key, s.value);
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace wendle
