// Build-time helper: writes an executable followed by a zip of files, with
// offsets counted from the start of the file so that zip tools read it as
// it is.  Used for the basekits (the program and Tcl's script library) and
// by the tests for starpacks.
//
//   mkkit -o <out> -exe <file> ?-kit <file>? ?-dir <src> <dest>? ?-file <src> <dest>? ?-store <name>?...
//
// -exe takes the bytes of <file> before any zip it carries; -kit takes the
// members of the zip appended to <file> (stored ones stay stored); -dir adds
// the files below <src> as <dest>/..., -file one file as <dest>, deflated;
// -store keeps the member <name> stored instead.  A file that every start
// reads (init.tcl) is served from the mapping as it is when stored, where a
// deflated one is inflated at each start.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "support/failure.h"
#include "support/disk.h"
#include "support/files.h"
#include "support/glob.h"
#include "archive/zip_writer.h"

namespace fs = std::filesystem;

namespace {

using wendle::ZipEntry;

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
unsigned Get16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

// Shifts the offsets of a classic zip (no zip64) that will follow `shift` bytes.
void MakeAbsolute(std::string& zip, std::uint32_t shift) {
  const std::size_t end = zip.size() - 22;  // the writer adds no comment
  WENDLE_ASSERT(Get32(zip, end) == 0x06054b50);
  std::size_t at = Get32(zip, end + 16);
  Put32(zip, end + 16, static_cast<std::uint32_t>(at + shift));
  for (unsigned i = 0, n = Get16(zip, end + 10); i < n; ++i) {
    WENDLE_ASSERT(Get32(zip, at) == 0x02014b50);
    Put32(zip, at + 42, Get32(zip, at + 42) + shift);
    at += 46 + Get16(zip, at + 28) + Get16(zip, at + 30) + Get16(zip, at + 32);
  }
}

ZipEntry FromFile(const wendle::Disk& disk, const std::string& path, const std::string& name) {
  wendle::FileInfo info;
  if (disk.Stat(path, true, info) != 0) wendle::Fatal("cannot read " + path);
  return ZipEntry {name, wendle::ReadBinary(path, disk), static_cast<std::time_t>(info.mtime), info.mode & 0777};
}

// The zip of the entries, those named in `stored` stored, the others deflated.
std::string Build(const std::vector<ZipEntry>& entries, const std::set<std::string>& stored) {
  int fd = ::memfd_create("mkkit", MFD_CLOEXEC);
  if (fd < 0) wendle::Fatal("cannot make the archive in memory");
  {
    wendle::ZipWriter writer(fd);
    for (const auto& e : entries) {
      if (!stored.count(e.name)) {
        writer.AddData(e.name, e.data, e.mtime, e.mode);
        continue;
      }
      wendle::ZipMember m;
      m.name = e.name;
      m.method = 0;
      m.size = m.compressed_size = e.data.size();
      m.crc32 = static_cast<std::uint32_t>(
          crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<z_size_t>(e.data.size())));
      m.mtime = e.mtime;
      m.mode = e.mode;
      writer.AddRaw(m, e.data);
    }
    writer.Finish();
  }
  std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  const bool read = ::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!read) wendle::Fatal("cannot read the archive back");
  return bytes;
}

int Run(int argc, char** argv, wendle::Disk& disk) {
  std::string out, prefix;
  std::vector<ZipEntry> entries;
  std::set<std::string> stored;
  std::vector<std::string> to_store;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    auto arg = [&]() -> std::string {
      if (i + 1 >= argc) wendle::Fatal("missing value after " + opt);
      return argv[++i];
    };
    if (opt == "-o") {
      out = arg();
    } else if (opt == "-exe") {
      prefix = wendle::ReadBinary(arg(), disk);
      try {
        prefix.resize(wendle::ZipReader::Parse(prefix).ArchiveStart());
      } catch (const wendle::Failure&) {
        // a plain executable: all of it
      }
    } else if (opt == "-kit") {
      const std::string data = wendle::ReadBinary(arg(), disk);
      auto zip = wendle::ZipReader::Parse(data);
      for (const auto& m : zip.Members()) {
        if (m.name.back() == '/') continue;
        entries.push_back({std::string(m.name), zip.Extract(m), static_cast<std::time_t>(m.mtime), m.mode & 0777 ? m.mode & 0777 : 0644});
        if (m.method == 0) stored.insert(std::string(m.name));
      }
    } else if (opt == "-dir") {
      const std::string src = arg();
      const std::string dest = arg();
      for (const auto& f : wendle::FilesBelow(disk, src))
        entries.push_back(FromFile(disk, src + "/" + f.path, dest + "/" + f.path));
    } else if (opt == "-file") {
      const std::string src = arg();
      entries.push_back(FromFile(disk, src, arg()));
    } else if (opt == "-store") {
      to_store.push_back(arg());
    } else {
      wendle::Fatal("unknown option " + opt);
    }
  }
  if (out.empty())
    wendle::Fatal("usage: mkkit -o <out> -exe <file> ?-kit <file>? ?-dir <src> <dest>? ?-file <src> <dest>? ?-store <name>?");
  // A name that nothing added would leave its file deflated without a word.
  for (const std::string& name : to_store) {
    if (std::none_of(entries.begin(), entries.end(), [&](const ZipEntry& e) { return e.name == name; }))
      wendle::Fatal("-store " + name + ": no such member");
    stored.insert(name);
  }
  std::string zip = Build(entries, stored);
  MakeAbsolute(zip, static_cast<std::uint32_t>(prefix.size()));
  // A build step: the output is where the build asked for it.
  const std::string path = out[0] == '/' ? out : disk.CurrentDir() + "/" + out;
  wendle::WriteBinary(wendle::WriteScope(fs::path(path).parent_path().string(), disk), path, prefix + zip);
  if (disk.SetMode(path, 0755) != 0) wendle::Fatal("cannot make " + out + " executable");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv, wendle::RealDisk());
  } catch (const wendle::Failure& f) {
    std::fprintf(stderr, "mkkit: %s\n", f.message().c_str());
    return 1;
  }
}
