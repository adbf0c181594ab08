// Writing zip archives as a stream: entries are deflated on several cores and
// written in the order they were added, as soon as each is ready, so neither
// a whole file nor the whole archive is ever held in memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/zip_reader.h"
#include "support/disk.h"

namespace wendle {

/// One entry of an archive built in memory.
struct ZipEntry {
  std::string name;  ///< path inside the archive, "/" separators
  std::string data;
  std::int64_t mtime = 0;
  std::uint32_t mode = 0644;  ///< Unix permission bits
};

/// The bytes of an archive holding the entries in order, each deflated: for
/// small archives built in memory.  No entries give a valid empty archive.
std::string BuildZip(const std::vector<ZipEntry>& entries);

/// The clamp of the reproducible-builds convention: SOURCE_DATE_EPOCH as
/// seconds since the epoch when it is set and not empty.  A value that is
/// not a plain number of seconds raises a ZIP failure.
std::optional<std::int64_t> SourceDateEpoch();

struct ZipWriterOptions {
  int level = 6;                       ///< deflate level, 1 to 9
  unsigned threads = 0;                ///< compressing threads; 0 means one per core, at most 8
  /// The latest time an entry may carry (SourceDateEpoch()).  When set, later
  /// times are clamped to it and the MS-DOS times are written in UTC, so the
  /// bytes depend on neither the clock nor the time zone.
  std::optional<std::int64_t> clamp;
  /// The archive's comment (at most 65,535 bytes), after its end record.
  std::string comment;
};

/// A zip archive written into an open file.  The archive starts where the
/// file ends when the writer is made, and every offset it records counts from
/// the start of the file, so a prefix written before (a script header, an
/// executable) leaves a zip that archive tools read without complaint.
/// Entries carry their Unix mode and an extended timestamp (UTC) beside the
/// MS-DOS time, and a deflated one the CRC-32 of its stored bytes
/// (kStoredCrcField, in its central directory entry); zip64 records are written where an archive holds 65,535
/// entries or more, or a size or offset passes 4 GiB.  The output depends
/// only on what is added and the options' level and clamp, never on the
/// number of threads.  Failures (a file that cannot be read, a write error)
/// are raised by the call that reaches the failing entry, or by Finish.
class ZipWriter {
 public:
  /// fd is a regular file open for writing, owned by the caller; the files
  /// added are read from disk, which must outlive the writer.
  explicit ZipWriter(int fd, ZipWriterOptions options = {}, const Disk& disk = RealDisk());
  /// Stops the workers; an archive not finished is left incomplete.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  /// Adds the file at path on the writer's disk, whose size (from stat)
  /// decides how it is read: whole, or in pieces for a large file.  Its name
  /// in the archive is name ("/" separators).  A large file that shrinks while it is read raises ZIP.
  void AddFile(const std::string& name, const std::string& path, std::uint64_t size, std::int64_t mtime,
               std::uint32_t mode);
  /// Adds bytes held in memory.
  void AddData(const std::string& name, std::string data, std::int64_t mtime, std::uint32_t mode);
  /// Adds a directory entry; name ends in "/".
  void AddDirectory(const std::string& name, std::int64_t mtime, std::uint32_t mode = 0755);
  /// Adds a member of another archive as it is stored there (not inflated
  /// and deflated again), under its own name, mode and time.  The caller has
  /// checked it (ZipReader::Check): the CRC of its stored bytes is recorded
  /// as for any deflated entry.
  void AddRaw(const ZipMember& member, std::string_view stored);
  /// Writes what is left and the central directory.  Nothing may be added after.
  void Finish();

  /// The number of entries added so far.
  std::size_t Count() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;
    std::int64_t mtime = 0;
    std::uint32_t mode = 0;  ///< the whole st_mode: type and permission bits
    std::uint16_t method = 8;
    std::uint32_t crc = 0;
    std::uint32_t stored_crc = 0;  ///< of the stored bytes, recorded for a deflated entry
    std::uint64_t size = 0;
    std::uint64_t csize = 0;
    std::uint64_t offset = 0;
    bool zip64_local = false;  ///< sizes in a zip64 field of the local header
  };
  struct Piece;

  /// Adds an entry of that name (FATAL ZIP when too long for the format)
  /// and returns its index.
  std::size_t NewEntry(const std::string& name, std::int64_t mtime, std::uint32_t mode, std::uint16_t method = 8);
  /// A piece of the entry, costing that many bytes of the memory budget.
  std::unique_ptr<Piece> NewPiece(int kind, std::size_t entry, std::uint64_t cost);
  void Enqueue(std::unique_ptr<Piece> piece);
  void WriteReady(bool wait_for_one);
  void WritePiece(Piece& piece);
  void Worker();
  bool FrontReady() const;
  void Put(const void* data, std::size_t size);
  void Flush();
  void Patch(std::uint64_t at, const std::string& bytes);
  std::string LocalHeader(const Entry& e) const;
  std::int64_t Clamp(std::int64_t t) const;
  /// The MS-DOS time and date of t (clamped), in UTC where there is a clamp.
  void DosTimeOf(std::int64_t t, unsigned& time, unsigned& date) const;

  int fd_;
  ZipWriterOptions options_;
  const Disk& disk_;
  std::uint64_t position_ = 0;  ///< absolute offset of the next byte written
  std::string buffer_;
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<Piece>> spare_;  ///< written pieces to make new ones of
  bool finished_ = false;
  mutable bool dos_cached_ = false;  ///< the last time converted, and its MS-DOS time and date
  mutable std::int64_t dos_t_ = 0;
  mutable unsigned dos_time_ = 0, dos_date_ = 0;

  std::mutex mu_;
  std::condition_variable work_cv_;   ///< a piece to compress, or stop
  std::condition_variable done_cv_;   ///< a piece compressed
  std::deque<std::unique_ptr<Piece>> queue_;  ///< every piece not yet written, in order
  std::deque<Piece*> todo_;           ///< pieces waiting for a worker
  unsigned idle_ = 0;                 ///< workers waiting for work_cv_
  std::uint64_t in_flight_ = 0;       ///< bytes held by queued pieces
  bool writer_waiting_ = false;       ///< WriteReady waits for done_cv_
  std::size_t batch_ = 1;             ///< how many pieces it waits for
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace wendle
