// The dynamic dependencies of an ELF shared object or executable, read from
// its bytes as data: the names of its DT_NEEDED entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendle::elf {

/// True when bytes begin with the ELF magic number.
bool IsElf(std::string_view bytes);

/// The DT_NEEDED names of an ELF file (32 or 64 bits, either byte order), in
/// the order of its dynamic section; empty for a static one.  nullopt when
/// bytes are no ELF file, or one whose headers, dynamic section or string
/// table point outside the bytes.
std::optional<std::vector<std::string>> Needed(std::string_view bytes);

}  // namespace wendle::elf
