// Reading zip archives: the central directory of a zip that may follow any
// prefix (a shell header, an executable), checked before anything trusts it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/name_table.h"

namespace wendle {

/// The header ID of the extra field in which our writer records, in the
/// central directory entry of each deflated member, the CRC-32 of the
/// member's stored (compressed) bytes: four bytes, little-endian.  It lets a
/// reader check a member whole without inflating it.  Other tools skip it,
/// as they skip every extra field they do not know.
constexpr std::uint16_t kStoredCrcField = 0x4c57;

/// One member of an archive, as its central directory describes it.
struct ZipMember {
  /// "/" separators; a directory ends in "/".  A view of the archive's
  /// bytes in a member that a reader gives.
  std::string_view name;
  std::uint64_t local_offset = 0;    ///< offset of its local header in the whole buffer
  std::uint64_t data_offset = 0;     ///< offset of its stored bytes in the whole buffer
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  /// The CRC-32 of its stored bytes, where the archive records it (kStoredCrcField).
  std::optional<std::uint32_t> stored_crc32;
  std::uint16_t method = 0;          ///< 0 stored, 8 deflated
  std::int64_t mtime = 0;            ///< seconds since the epoch (UTC)
  std::uint32_t mode = 0;            ///< Unix mode bits where the archive records them, else 0
};

/// What a name stands for in an archive: a member (a file, or a directory
/// listed as such), or a directory that only the names below it imply.
struct ZipName {
  enum Kind : std::uint8_t { kFile, kImpliedDir, kDir };
  Kind kind = kFile;
  /// The index in Members() of the member of that name; for an implied
  /// directory, of the first member below it.
  std::uint32_t member = 0;
};

/// A parsed archive over bytes that the caller keeps alive (a mapping or a string).
class ZipReader {
 public:
  /// Parses the zip at the end of `data`; offsets may be absolute or relative to
  /// the start of the zip proper.  Raises a ZIP failure with a message that says
  /// what is wrong (naming the member where one is at fault) for a truncated or
  /// corrupt archive: an entry count that disagrees with the central directory,
  /// a member whose local header or data lie outside the archive or overlap
  /// another's, a stored member with two sizes, a deflated one claiming more
  /// than deflate can reach from its bytes (so that, the bytes being
  /// disjoint, all members together claim at most about 1100 times the
  /// archive's size), an unsupported method, encryption, a name given twice
  /// or as both a file and a directory, and a name that is not UTF-8, is
  /// absolute or holds a "..", "." or empty component, a backslash or a NUL.
  /// The member data are not read, unless `read_members`: then the CRC of
  /// each member's stored bytes is taken as its entry is read, for Verify,
  /// in one pass over the archive where every member is to be verified.
  static ZipReader Parse(std::string_view data, bool read_members = false);

  const std::vector<ZipMember>& Members() const { return members_; }
  /// The entry of a file or directory (named without a directory's "/"),
  /// or null; the root, "", has none.  Entries stay where they are for the
  /// life of the reader.
  const ZipName* Find(std::string_view name) const { return names_.Find(name); }
  /// Offset in the buffer where the zip proper starts (the length of any prefix).
  std::uint64_t ArchiveStart() const { return start_; }
  /// The member's stored (compressed) bytes, checked to lie inside the buffer.
  std::string_view Raw(const ZipMember& m) const;
  /// Checks that the member's bytes are whole, keeping nothing; a ZIP failure
  /// names the member.  A deflated member that records the CRC-32 of its
  /// stored bytes is checked against that, without inflating it; any other
  /// member, and one whose recorded CRC does not match, is checked as Check
  /// checks it (so that a damaged member is refused with the fault that
  /// inflating it meets, and a wrong record over sound data is no fault).
  /// That a recorded CRC matches does not show that the member inflates to
  /// its declared content: a reader takes it from Extract, which checks.
  void Verify(const ZipMember& m) const;
  /// Inflates the member in bounded pieces and checks it against its declared
  /// size and CRC-32 (stored members too), keeping nothing.  Memory stays
  /// bounded whatever the member claims.
  void Check(const ZipMember& m) const;
  /// The member's content, checked as Check checks it.
  std::string Extract(const ZipMember& m) const;

 private:
  void Inflate(const ZipMember& m, const std::function<void(std::string_view)>& sink) const;

  std::string_view data_;
  std::uint64_t start_ = 0;
  std::uint64_t cd_start_ = 0;  ///< member data must end before the central directory
  std::vector<ZipMember> members_;
  NameTable<ZipName> names_;  ///< keyed by views of the names in the archive's bytes
  std::vector<std::uint32_t> stored_crcs_;  ///< by member, where Parse read the members
};

}  // namespace wendle
