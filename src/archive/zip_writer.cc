#include "archive/zip_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "archive/crc32.h"
#include "support/failure.h"

namespace wendle {

namespace {

constexpr std::uint32_t kMax32 = 0xffffffffu;
// Files up to this size are read and deflated whole by libdeflate; larger
// ones go in pieces of kChunk bytes, each deflated by zlib with the 32 KiB
// before it as its dictionary and ended by a sync flush, so that the pieces
// together form one deflate stream (as pigz makes them).
constexpr std::uint64_t kWholeFile = 2u << 20;
constexpr std::uint64_t kChunk = 1u << 20;

// True for a name that needs the language flag: one outside ASCII that is
// well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).  Other bytes go in unflagged, as the name's own.
bool FlagsUtf8(const std::string& name) {
  bool wide = false;
  for (size_t i = 0; i < name.size();) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(name[k]); };
    unsigned c = byte(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    wide = true;
    size_t n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (n == 0 || c > 0xF4) return false;
    std::uint32_t cp = c & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= name.size() || (byte(i + k) & 0xC0) != 0x80) return false;
      cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return wide;
}

constexpr std::uint64_t kWindow = 32u << 10;
// At most this many bytes of input are queued at once, beyond the one piece
// being waited for: enough to keep every core busy, little enough to keep
// memory bounded whatever the size of the files.
constexpr std::uint64_t kMemoryPerThread = 1u << 20;
constexpr std::uint64_t kMinMemory = 8u << 20;
// And at most this many pieces per worker: a deep queue of small files keeps
// the workers fed while the writing thread is descheduled or the oldest piece
// is slow, rather than letting them sleep and be woken one by one.
constexpr std::size_t kPiecesPerThread = 32;
// Idle workers are woken when kWakeBatch pieces wait, or for a piece that
// costs more than kSmallPiece bytes; a woken worker wakes another while
// kWakeNext are left.
constexpr std::size_t kWakeBatch = 32;
constexpr std::size_t kWakeNext = 8;
constexpr std::uint64_t kSmallPiece = 64u << 10;
// Written pieces whose output took at most this many bytes are kept for the
// next ones (at most as many as may be queued).
constexpr std::size_t kSparePieceBytes = 16u << 10;
// Workers made when the options leave the number open.  Past this many the
// wall time hardly falls (listing, writing and start-up stay serial) while
// every extra worker adds CPU time in contention for caches and memory.
constexpr unsigned kDefaultThreads = 8;

[[noreturn]] void RaiseErrno(int err, const std::string& prefix) {
  Raise("ZIP", prefix + std::strerror(err));
}

// Writes all of the bytes, however many calls the file takes for them.
void WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno, "cannot write the zip archive: ");
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void Put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

void Put64(std::string& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t Cap32(std::uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v); }

// MS-DOS date and time; dates before 1980 become 1980, after 2107 become 2107.
void DosTime(std::int64_t t, bool utc, unsigned& time, unsigned& date) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm {};
  if (utc) gmtime_r(&tt, &tm);
  else localtime_r(&tt, &tm);
  if (tm.tm_year < 80) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  if (tm.tm_year > 207) {
    time = (23 << 11) | (59 << 5) | 29;
    date = (127 << 9) | (12 << 5) | 31;
    return;
  }
  time = static_cast<unsigned>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<unsigned>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// The extended timestamp field holds a signed 32-bit count of seconds.
std::uint32_t UnixTime32(std::int64_t t) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp<std::int64_t>(t, INT32_MIN, INT32_MAX)));
}

// Reads up to length bytes at offset of a file being archived, until its
// end or, where expected is given, until a read that ends short leaves
// exactly that many: the file is then as large as it was listed, and the
// call that would only tell its end is saved.
void ReadAt(DiskReader& in, char* buf, std::uint64_t length, std::uint64_t offset, const std::string& path,
            std::uint64_t& got, std::uint64_t expected = UINT64_MAX) {
  got = 0;
  while (got < length) {
    ssize_t n = in.ReadAt(buf + got, length - got, offset + got);
    if (n < 0) RaiseErrno(static_cast<int>(-n), "error reading \"" + path + "\": ");
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
    if (got == expected) break;
  }
}

std::unique_ptr<DiskReader> OpenInput(const Disk& disk, const std::string& path) {
  std::unique_ptr<DiskReader> in;
  if (int err = disk.Open(path, in)) RaiseErrno(err, "couldn't open \"" + path + "\": ");
  return in;
}

// One deflate piece of a large file, compressed by zlib.
std::string DeflateChunk(std::string_view dict, std::string_view data, bool last, int level) {
  z_stream zs {};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    Raise("ZIP", "cannot initialise the compressor");
  if (!dict.empty() &&
      deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size())) != Z_OK) {
    deflateEnd(&zs);
    Raise("ZIP", "cannot initialise the compressor");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc == Z_STREAM_ERROR) break;
    if (last ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out > 0)) break;
    out.resize(out.size() * 2);
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc == Z_STREAM_ERROR) Raise("ZIP", "compression failed");
  return out;
}

// A byte buffer kept by a worker from one piece to the next, so that the
// pages of small files are not faulted in and cleared again for each file.
// Unlike std::string it leaves new bytes uninitialised.
class Buffer {
 public:
  /// Room for n bytes; what it held is lost.
  char* Reserve(std::size_t n) {
    if (n > capacity_) {
      bytes_.reset();
      bytes_.reset(new char[n]);
      capacity_ = n;
    }
    return bytes_.get();
  }
  /// Room for n bytes, keeping the first used ones.
  char* Grow(std::size_t n, std::size_t used) {
    if (n > capacity_) {
      std::unique_ptr<char[]> more(new char[n]);
      std::memcpy(more.get(), bytes_.get(), used);
      bytes_ = std::move(more);
      capacity_ = n;
    }
    return bytes_.get();
  }
  /// Gives memory back when a large piece left the buffer large.
  void Shrink(std::size_t keep) {
    if (capacity_ > keep) {
      bytes_.reset();
      capacity_ = 0;
    }
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
};

// Buffers larger than this are given back after each piece: the memory bound
// counts the bytes of the pieces queued, not what the workers keep.
constexpr std::size_t kKeepBuffer = 256u << 10;

libdeflate_compressor* NewCompressor(int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (!c) Raise("ZIP", "cannot initialise the compressor");
  return c;
}

// What a worker thread keeps between pieces: its compressors and buffers.
struct WorkerState {
  explicit WorkerState(int level) : level(level) {}
  ~WorkerState() {
    if (compressor) libdeflate_free_compressor(compressor);
  }
  WorkerState(const WorkerState&) = delete;
  WorkerState& operator=(const WorkerState&) = delete;
  /// The compressor, made when first needed.
  libdeflate_compressor* Compressor() {
    if (!compressor) compressor = NewCompressor(level);
    return compressor;
  }
  int level;
  libdeflate_compressor* compressor = nullptr;
  Buffer in, out;
};

}  // namespace

std::string BuildZip(const std::vector<ZipEntry>& entries) {
  int fd = ::memfd_create("zip", MFD_CLOEXEC);
  if (fd < 0) RaiseErrno(errno, "cannot write the zip archive: ");
  try {
    {
      ZipWriterOptions options;
      options.threads = 1;
      ZipWriter zip(fd, options);
      for (const auto& e : entries) zip.AddData(e.name, e.data, e.mtime, e.mode);
      zip.Finish();
    }
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) RaiseErrno(errno, "cannot read the zip archive: ");
    std::string out(static_cast<std::size_t>(size), '\0');
    for (std::size_t got = 0; got < out.size();) {
      ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) RaiseErrno(n < 0 ? errno : EIO, "cannot read the zip archive: ");
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return out;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

std::optional<std::int64_t> SourceDateEpoch() {
  const char* v = std::getenv("SOURCE_DATE_EPOCH");
  if (!v || !*v) return std::nullopt;
  std::string s(v);
  if (s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
    Raise("ZIP", "SOURCE_DATE_EPOCH is not a number of seconds: \"" + s + "\"");
  return std::stoll(s);
}

struct ZipWriter::Piece {
  enum Kind { kWhole, kChunk, kData, kStored } kind = kData;
  std::size_t entry = 0;
  // Input.
  std::string path;
  std::uint64_t offset = 0, length = 0;  // kWhole: the size when listed; kChunk: the range
  bool first = true, last = true;
  std::string data;  // kData and kStored: the bytes; after compression, the output
  std::uint64_t cost = 0;
  // Output.
  bool done = false;
  std::exception_ptr error;
  std::uint32_t crc = 0;
  std::uint32_t stored_crc = 0;  // of the bytes in data, once compressed
  std::uint64_t in_size = 0;
};

namespace {

// Deflates the size bytes at data into out_data, which may hold them.
void DeflateWhole(WorkerState& w, const char* data, std::size_t size, std::string& out_data,
                  std::uint32_t& crc) {
  crc = Crc32(0, data, size);
  libdeflate_compressor* c = w.Compressor();
  std::size_t bound = libdeflate_deflate_compress_bound(c, size);
  char* out = w.out.Reserve(bound);
  std::size_t n = libdeflate_deflate_compress(c, data, size, out, bound);
  if (n == 0) Raise("ZIP", "compression failed");
  out_data.assign(out, n);
}

}  // namespace

ZipWriter::ZipWriter(int fd, ZipWriterOptions options, const Disk& disk)
    : fd_(fd), options_(options), disk_(disk) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) RaiseErrno(errno, "cannot write the zip archive: ");
  off_t at = ::lseek(fd_, 0, SEEK_END);
  if (at < 0) RaiseErrno(errno, "cannot write the zip archive: ");
  position_ = static_cast<std::uint64_t>(at);
  unsigned n = options_.threads ? options_.threads
                                : std::clamp(std::thread::hardware_concurrency(), 1u, kDefaultThreads);
  // A system that refuses more threads gets fewer workers; with none at
  // all the archive cannot be written.
  for (unsigned i = 0; i < n; ++i) {
    try {
      workers_.emplace_back([this] { Worker(); });
    } catch (const std::system_error& e) {
      if (workers_.empty()) RaiseErrno(e.code().value(), "cannot start a compressing thread: ");
      break;
    }
  }
  options_.threads = static_cast<unsigned>(workers_.size());
}

ZipWriter::~ZipWriter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void ZipWriter::DosTimeOf(std::int64_t t, unsigned& time, unsigned& date) const {
  // The files of a tree mostly share a few times: the last one's answer
  // saves a call into the time zone's tables.
  if (!dos_cached_ || t != dos_t_) {
    DosTime(t, options_.clamp.has_value(), dos_time_, dos_date_);
    dos_t_ = t;
    dos_cached_ = true;
  }
  time = dos_time_;
  date = dos_date_;
}

std::int64_t ZipWriter::Clamp(std::int64_t t) const {
  return options_.clamp && t > *options_.clamp ? *options_.clamp : t;
}

void ZipWriter::Worker() {
  std::unique_ptr<WorkerState> state;  // made for the first piece to deflate
  pthread_setname_np(pthread_self(), "zip worker");
  while (true) {
    Piece* p = nullptr;
    bool more = false;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!stop_ && todo_.empty()) {
        ++idle_;
        work_cv_.wait(lock, [&] { return stop_ || !todo_.empty(); });
        --idle_;
      }
      if (stop_) return;
      p = todo_.front();
      todo_.pop_front();
      more = todo_.size() >= kWakeNext && idle_ > 0;
    }
    // Pieces are handed out in batches: the worker woken for one wakes the
    // next while enough are left, so the wakes cost the workers and not the
    // thread that feeds them.
    if (more) work_cv_.notify_one();
    try {
      if (!state) state = std::make_unique<WorkerState>(options_.level);
      switch (p->kind) {
        case Piece::kWhole: {
          auto in_file = OpenInput(disk_, p->path);
          // Read what is there now: a file that changed since it was listed
          // goes in as it is read.  One byte more than the listed size shows
          // whether it grew.
          std::size_t room = static_cast<std::size_t>(p->length) + 1;
          char* in = state->in.Reserve(room);
          std::uint64_t got = 0;
          ReadAt(*in_file, in, room, 0, p->path, got, p->length);
          while (got == room) {
            room *= 2;
            in = state->in.Grow(room, got);
            std::uint64_t more = 0;
            ReadAt(*in_file, in + got, room - got, got, p->path, more);
            got += more;
          }
          p->in_size = got;
          DeflateWhole(*state, in, got, p->data, p->crc);
          break;
        }
        case Piece::kData:
          p->in_size = p->data.size();
          DeflateWhole(*state, p->data.data(), p->data.size(), p->data, p->crc);
          break;
        case Piece::kChunk: {
          auto in_file = OpenInput(disk_, p->path);
          std::uint64_t back = std::min(p->offset, kWindow);
          std::size_t want = static_cast<std::size_t>(back + p->length);
          char* in = state->in.Reserve(want);
          std::uint64_t got = 0;
          ReadAt(*in_file, in, want, p->offset - back, p->path, got);
          if (got < want) Raise("ZIP", "file changed while it was archived: \"" + p->path + "\"");
          p->in_size = p->length;
          p->crc = Crc32(0, in + back, p->length);
          p->data = DeflateChunk(std::string_view(in, back), std::string_view(in + back, p->length), p->last,
                                 options_.level);
          break;
        }
        case Piece::kStored:
          break;
      }
      if (p->kind != Piece::kStored) p->stored_crc = Crc32(0, p->data.data(), p->data.size());
    } catch (...) {
      p->error = std::current_exception();
      p->data.clear();
    }
    if (state) {
      state->in.Shrink(kKeepBuffer);
      state->out.Shrink(kKeepBuffer);
    }
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      p->done = true;
      wake = writer_waiting_ && FrontReady();
    }
    if (wake) done_cv_.notify_one();
  }
}

// Whether the writer waiting in WriteReady has enough to write: the oldest
// piece and the batch-th one are done (pieces are taken in order, so those
// between are nearly always done too).  Called with mu_ held.
bool ZipWriter::FrontReady() const {
  if (queue_.empty()) return true;
  if (!queue_.front()->done) return false;
  return queue_.size() < batch_ || queue_[batch_ - 1]->done;
}

void ZipWriter::Enqueue(std::unique_ptr<Piece> piece) {
  Precond(!finished_, "zip archive already finished");
  const std::uint64_t budget = std::max<std::uint64_t>(kMinMemory, kMemoryPerThread * options_.threads);
  // Wait for room: writing the oldest piece is what makes room.
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      const bool room = in_flight_ + piece->cost <= budget && queue_.size() < kPiecesPerThread * options_.threads;
      if (queue_.empty() || room) break;
    }
    WriteReady(true);
  }
  Piece* raw = piece.get();
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    in_flight_ += raw->cost;
    queue_.push_back(std::move(piece));
    if (raw->kind == Piece::kStored) raw->done = true;
    else todo_.push_back(raw);
    // An idle worker is woken for a batch of small pieces, or for one large
    // one, rather than for each: a wake costs this thread a system call.
    wake = idle_ > 0 && (todo_.size() >= kWakeBatch || raw->cost > kSmallPiece);
  }
  if (wake) work_cv_.notify_one();
  WriteReady(false);
}

// Writes the pieces at the front of the queue that are done; with
// wait_for_one, first waits until at least the oldest is.
void ZipWriter::WriteReady(bool wait_for_one) {
  while (true) {
    std::unique_ptr<Piece> p;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (wait_for_one && !queue_.empty() && !queue_.front()->done) {
        // No piece may wait for a batch to fill while this thread waits.
        if (idle_ > 0 && !todo_.empty()) work_cv_.notify_all();
        // Waking once for a batch rather than for every piece saves the
        // workers and this thread a futex call and a switch per piece.
        batch_ = std::max<std::size_t>(1, queue_.size() / 4);
        writer_waiting_ = true;
        done_cv_.wait(lock, [&] { return FrontReady(); });
        writer_waiting_ = false;
      }
      if (queue_.empty() || !queue_.front()->done) return;
      p = std::move(queue_.front());
      queue_.pop_front();
      in_flight_ -= p->cost;
    }
    wait_for_one = false;
    if (p->error) std::rethrow_exception(p->error);
    WritePiece(*p);
    // Small pieces are made again from the written ones, so that a tree of
    // small files costs no allocation of piece, path or output per file.
    if (p->data.capacity() <= kSparePieceBytes && spare_.size() < kPiecesPerThread * options_.threads)
      spare_.push_back(std::move(p));
  }
}

std::string ZipWriter::LocalHeader(const Entry& e) const {
  unsigned time = 0, date = 0;
  std::int64_t t = Clamp(e.mtime);
  DosTimeOf(t, time, date);
  bool utf8 = FlagsUtf8(e.name);
  std::string h;
  h.reserve(30 + e.name.size() + 9 + 20);
  Put32(h, 0x04034b50);
  Put16(h, e.zip64_local ? 45 : 20);
  Put16(h, utf8 ? 0x0800 : 0);
  Put16(h, e.method);
  Put16(h, time);
  Put16(h, date);
  Put32(h, e.crc);
  Put32(h, e.zip64_local ? kMax32 : static_cast<std::uint32_t>(e.csize));
  Put32(h, e.zip64_local ? kMax32 : static_cast<std::uint32_t>(e.size));
  Put16(h, static_cast<unsigned>(e.name.size()));
  Put16(h, 9 + (e.zip64_local ? 20 : 0));
  h += e.name;
  Put16(h, 0x5455);  // extended timestamp: the modification time
  Put16(h, 5);
  h += '\x01';
  Put32(h, UnixTime32(t));
  if (e.zip64_local) {
    Put16(h, 0x0001);
    Put16(h, 16);
    Put64(h, e.size);
    Put64(h, e.csize);
  }
  return h;
}

void ZipWriter::WritePiece(Piece& p) {
  Entry& e = entries_[p.entry];
  if (p.first) {
    e.offset = position_;
    if (p.kind != Piece::kChunk) {
      if (p.kind != Piece::kStored) {
        e.crc = p.crc;
        e.stored_crc = p.stored_crc;
        e.size = p.in_size;
        e.csize = p.data.size();
      }
      e.zip64_local = e.size >= kMax32 || e.csize >= kMax32;
    }
    std::string h = LocalHeader(e);
    Put(h.data(), h.size());
  }
  Put(p.data.data(), p.data.size());
  if (p.kind == Piece::kChunk) {
    e.crc = p.first ? p.crc
                    : static_cast<std::uint32_t>(crc32_combine64(e.crc, p.crc, static_cast<z_off64_t>(p.in_size)));
    e.stored_crc = p.first ? p.stored_crc
                           : static_cast<std::uint32_t>(crc32_combine64(e.stored_crc, p.stored_crc,
                                                                        static_cast<z_off64_t>(p.data.size())));
    e.size += p.in_size;
    e.csize += p.data.size();
    if (p.last) {
      if (!e.zip64_local && (e.size >= kMax32 || e.csize >= kMax32))
        Raise("ZIP", "file changed while it was archived: \"" + p.path + "\"");
      Patch(e.offset, LocalHeader(e));
    }
  }
}

std::size_t ZipWriter::NewEntry(const std::string& name, std::int64_t mtime, std::uint32_t mode,
                                std::uint16_t method) {
  Require(name.size() < 0xffff, "file name too long for a zip archive: " + name, "ZIP");
  Entry e;
  e.name = name;
  e.mtime = mtime;
  e.mode = mode;
  e.method = method;
  entries_.push_back(std::move(e));
  return entries_.size() - 1;
}

std::unique_ptr<ZipWriter::Piece> ZipWriter::NewPiece(int kind, std::size_t entry, std::uint64_t cost) {
  std::unique_ptr<Piece> p;
  if (spare_.empty()) {
    p = std::make_unique<Piece>();
  } else {
    // A written piece, made like new but keeping the room of its strings.
    p = std::move(spare_.back());
    spare_.pop_back();
    std::string path = std::move(p->path), data = std::move(p->data);
    *p = Piece();
    p->path = std::move(path);
    p->path.clear();
    p->data = std::move(data);
    p->data.clear();
  }
  p->kind = static_cast<Piece::Kind>(kind);
  p->entry = entry;
  p->cost = cost;
  return p;
}

void ZipWriter::AddFile(const std::string& name, const std::string& path, std::uint64_t size, std::int64_t mtime,
                        std::uint32_t mode) {
  const std::size_t index = NewEntry(name, mtime, 0100000 | (mode & 07777));
  if (size <= kWholeFile) {
    auto p = NewPiece(Piece::kWhole, index, size + 1024);
    p->path = path;
    p->length = size;
    Enqueue(std::move(p));
    return;
  }
  // The local header's sizes: in a zip64 field whenever the data could pass
  // 4 GiB (deflate adds a few bytes in every block of stored data).
  entries_[index].zip64_local = size + size / 1024 + (1u << 20) >= kMax32;
  for (std::uint64_t at = 0; at < size; at += kChunk) {
    const std::uint64_t length = std::min(kChunk, size - at);
    auto p = NewPiece(Piece::kChunk, index, length + kWindow);
    p->path = path;
    p->offset = at;
    p->length = length;
    p->first = at == 0;
    p->last = at + length == size;
    Enqueue(std::move(p));
  }
}

void ZipWriter::AddData(const std::string& name, std::string data, std::int64_t mtime, std::uint32_t mode) {
  auto p = NewPiece(Piece::kData, NewEntry(name, mtime, 0100000 | (mode & 07777)), data.size() + 1024);
  p->data = std::move(data);
  Enqueue(std::move(p));
}

void ZipWriter::AddDirectory(const std::string& name, std::int64_t mtime, std::uint32_t mode) {
  Precond(!name.empty() && name.back() == '/', "a directory entry's name ends in /");
  Enqueue(NewPiece(Piece::kStored, NewEntry(name, mtime, 040000 | (mode & 07777), 0), 1024));
}

void ZipWriter::AddRaw(const ZipMember& member, std::string_view stored) {
  const std::string name(member.name);
  Require(name.size() < 0xffff, "file name too long for a zip archive: " + name, "ZIP");
  Require(stored.size() == member.compressed_size, "damaged member \"" + name + "\"", "ZIP");
  bool dir = !member.name.empty() && member.name.back() == '/';
  std::uint32_t perms = member.mode & 07777;
  if (!perms) perms = dir ? 0755 : 0644;
  const std::size_t index = NewEntry(name, member.mtime, (dir ? 040000 : 0100000) | perms, member.method);
  Entry& e = entries_[index];
  e.crc = member.crc32;
  // Recorded afresh, not taken from the source: where the source recorded
  // a wrong one, it is right in the copy.
  if (member.method == 8) e.stored_crc = Crc32(0, stored.data(), stored.size());
  e.size = member.size;
  e.csize = member.compressed_size;
  auto p = NewPiece(Piece::kStored, index, stored.size() + 1024);
  p->data.assign(stored);
  Enqueue(std::move(p));
}

void ZipWriter::Put(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  position_ += size;
  if (buffer_.size() + size <= (1u << 20)) {
    buffer_.append(bytes, size);
    return;
  }
  Flush();
  if (size < (1u << 20)) {
    buffer_.assign(bytes, size);
    return;
  }
  WriteAll(fd_, bytes, size);
}

void ZipWriter::Flush() {
  WriteAll(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
}

void ZipWriter::Patch(std::uint64_t at, const std::string& bytes) {
  Flush();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno, "cannot write the zip archive: ");
    }
    done += static_cast<std::size_t>(n);
  }
}

void ZipWriter::Finish() {
  Precond(!finished_, "zip archive already finished");
  WriteReady(true);
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (queue_.empty()) break;
    }
    WriteReady(true);
  }
  finished_ = true;

  const std::uint64_t cd_offset = position_;
  std::string cd;
  for (const Entry& e : entries_) {
    unsigned time = 0, date = 0;
    std::int64_t t = Clamp(e.mtime);
    DosTimeOf(t, time, date);
    bool utf8 = FlagsUtf8(e.name);
    std::string zip64;
    if (e.size >= kMax32) Put64(zip64, e.size);
    if (e.csize >= kMax32) Put64(zip64, e.csize);
    if (e.offset >= kMax32) Put64(zip64, e.offset);
    bool needs64 = !zip64.empty() || e.zip64_local;
    Put32(cd, 0x02014b50);
    Put16(cd, (3 << 8) | 30);  // made by Unix, format 3.0
    Put16(cd, needs64 ? 45 : 20);
    Put16(cd, utf8 ? 0x0800 : 0);
    Put16(cd, e.method);
    Put16(cd, time);
    Put16(cd, date);
    Put32(cd, e.crc);
    Put32(cd, Cap32(e.csize));
    Put32(cd, Cap32(e.size));
    Put16(cd, static_cast<unsigned>(e.name.size()));
    const bool deflated = e.method == 8;
    Put16(cd, static_cast<unsigned>(9 + (zip64.empty() ? 0 : 4 + zip64.size()) + (deflated ? 8 : 0)));
    Put16(cd, 0);  // comment
    Put16(cd, 0);  // disk
    Put16(cd, 0);  // internal attributes
    Put32(cd, e.mode << 16);
    Put32(cd, Cap32(e.offset));
    cd += e.name;
    Put16(cd, 0x5455);
    Put16(cd, 5);
    cd += '\x01';
    Put32(cd, UnixTime32(t));
    if (!zip64.empty()) {
      Put16(cd, 0x0001);
      Put16(cd, static_cast<unsigned>(zip64.size()));
      cd += zip64;
    }
    if (deflated) {
      Put16(cd, kStoredCrcField);
      Put16(cd, 4);
      Put32(cd, e.stored_crc);
    }
    if (cd.size() >= (1u << 20)) {
      Put(cd.data(), cd.size());
      cd.clear();
    }
  }
  Put(cd.data(), cd.size());
  const std::uint64_t cd_size = position_ - cd_offset;
  const std::uint64_t count = entries_.size();
  std::string end;
  if (count >= 0xffff || cd_offset >= kMax32 || cd_size >= kMax32) {
    const std::uint64_t end64 = position_;
    Put32(end, 0x06064b50);
    Put64(end, 44);
    Put16(end, (3 << 8) | 45);
    Put16(end, 45);
    Put32(end, 0);
    Put32(end, 0);
    Put64(end, count);
    Put64(end, count);
    Put64(end, cd_size);
    Put64(end, cd_offset);
    Put32(end, 0x07064b50);
    Put32(end, 0);
    Put64(end, end64);
    Put32(end, 1);
  }
  Put32(end, 0x06054b50);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, count >= 0xffff ? 0xffff : static_cast<unsigned>(count));
  Put16(end, count >= 0xffff ? 0xffff : static_cast<unsigned>(count));
  Put32(end, Cap32(cd_size));
  Put32(end, Cap32(cd_offset));
  const std::string& comment = options_.comment.substr(0, 0xffff);
  Put16(end, static_cast<unsigned>(comment.size()));
  end += comment;
  Put(end.data(), end.size());
  Flush();
}

}  // namespace wendle
