#include "archive/zipfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/name_table.h"
#include "archive/zip_reader.h"
#include "support/failure.h"

namespace wendle::zipfs {

namespace {

// One file or directory of a mount, as a lookup finds it.  Directories
// that the archive does not list themselves are implied by the names below
// them and take the time of the first of those.
struct Node {
  const ZipMember* member = nullptr;  // null for a directory
  std::int64_t mtime = 0;
  std::uint32_t perms = 0;
  std::uintptr_t id = 0;  // the same at every lookup of the path: its inode number
  bool dir() const { return member == nullptr; }
};

struct Mount {
  std::string root;   // resolved path, no trailing slash
  std::string file;   // the file as it was named when mounted, for messages
  std::string owned;  // the bytes, when they are not mapped
  void* map = nullptr;
  std::size_t map_len = 0;
  ZipReader zip;      // its table of names is the mount's index of paths
  // What each directory holds, made when one is first listed: a start that
  // lists none (a script that requires nothing) does not pay for it.  By
  // path below the root ("" is the root); the names are views of the
  // members' names, which live as long as the mount.
  std::once_flag listed;
  NameTable<std::size_t> dirs;
  std::vector<std::vector<std::string_view>> children;

  // The node at a path below the root, or none.
  std::optional<Node> NodeOf(std::string_view rel) const {
    if (rel.empty()) return Node {nullptr, 0, 0555, reinterpret_cast<std::uintptr_t>(this)};
    const ZipName* name = zip.Find(rel);
    if (!name) return std::nullopt;
    const ZipMember& z = zip.Members()[name->member];
    const auto id = reinterpret_cast<std::uintptr_t>(name);
    // Readable by all, as the kit header unpacks it; executable where the archive says.
    if (name->kind == ZipName::kFile) return Node {&z, z.mtime, 0444 | (z.mode & 0111), id};
    return Node {nullptr, z.mtime, 0555, id};
  }
  // The entries of the directory at `rel` (a directory of the mount).
  const std::vector<std::string_view>& ChildrenOf(std::string_view rel);
  ~Mount();
};

// Tcl's filesystem table is process-wide, so the mounts are too.  Only the
// tests remove one; a channel keeps the mount it reads from.
struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<Mount>> mounts;  // longest root first
};

// Never destroyed: freeing every mount's index at exit would cost a
// program that ran for a moment as much again as making it.
Registry& Mounts() {
  static Registry* r = new Registry;
  return *r;
}

extern const Tcl_Filesystem kZipFilesystem;

// Lists every directory's entries, in the order of the members that name
// or imply them.  The reader has refused repeated names, names with empty
// or "." steps, and a name that is a file for one member and a directory
// for another, so each member is listed once and its parents are
// directories.  From the name up: a name may have thousands of steps.
void List(Mount& m) {
  m.dirs = NameTable<std::size_t>(m.zip.Members().size() + 1);
  m.children.clear();
  auto dir = [&](std::string_view key, std::size_t hash) {
    auto [slot, fresh] = m.dirs.Emplace(key, hash, m.children.size());
    if (fresh) m.children.emplace_back();
    return std::pair<std::size_t, bool>(slot->value, fresh);
  };
  const std::size_t root_hash = NameHash("");
  dir("", root_hash);
  std::vector<NamePrefix> parents;
  for (const ZipMember& z : m.zip.Members()) {
    const std::string_view name = z.name;
    const bool is_dir = name.back() == '/';
    const std::string_view key = is_dir ? name.substr(0, name.size() - 1) : name;
    const std::size_t hash = Prefixes(key, parents).hash;
    // A directory that a name before implied is listed already.
    if (is_dir && !dir(key, hash).second) continue;
    // Each new name is listed in its parent, a new parent in its own, up
    // to the root (the empty name).
    std::string_view child = key;
    for (std::size_t i = parents.size() + 1; i-- > 0;) {
      const std::size_t end = i == 0 ? 0 : parents[i - 1].end;
      const std::string_view tail = i == 0 ? child : child.substr(end + 1);
      const auto [up, fresh] = dir(key.substr(0, end), i == 0 ? root_hash : parents[i - 1].hash);
      m.children[up].push_back(tail);
      if (!fresh) break;
      child = key.substr(0, end);
    }
  }
}

const std::vector<std::string_view>& Mount::ChildrenOf(std::string_view rel) {
  std::call_once(listed, [this] { List(*this); });
  static const std::vector<std::string_view> none;
  const std::size_t* at = dirs.Find(rel);
  return at ? children[*at] : none;
}

// The mount holding a normalized path, and the path below its root.
std::shared_ptr<Mount> Find(std::string_view path, std::string_view* rel) {
  for (auto& m : Mounts().mounts) {
    const std::string& root = m->root;
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) continue;
    if (path.size() == root.size()) {
      *rel = {};
      return m;
    }
    if (path[root.size()] == '/') {
      *rel = path.substr(root.size() + 1);
      return m;
    }
  }
  return nullptr;
}

// Resolves a Tcl path to its node; none where it is not in a mount or not there.
std::optional<Node> Lookup(Tcl_Obj* path, std::shared_ptr<Mount>* mount = nullptr) {
  Tcl_Obj* norm = Tcl_FSGetNormalizedPath(nullptr, path);
  if (!norm) return std::nullopt;
  int len = 0;
  const char* s = Tcl_GetStringFromObj(norm, &len);
  std::string_view rel;
  std::lock_guard<std::mutex> hold(Mounts().lock);
  std::shared_ptr<Mount> m = Find(std::string_view(s, static_cast<std::size_t>(len)), &rel);
  if (!m) return std::nullopt;
  std::optional<Node> n = m->NodeOf(rel);
  if (n && mount) *mount = m;
  return n;
}

// --- the channel over a member's bytes ---

struct Reader {
  std::shared_ptr<const Mount> mount;  // holds the bytes that `data` may view
  // Filled for an inflated member; data then views this string, so a filled Reader must not be
  // copied or moved.
  std::string owned;
  std::string_view data;
  std::uint64_t pos = 0;
};

int ChanClose(ClientData cd, Tcl_Interp*) {
  // Ends the ownership that Open gave to the channel.
  delete static_cast<Reader*>(cd);
  return 0;
}

int ChanInput(ClientData cd, char* buf, int want, int* err) {
  auto* r = static_cast<Reader*>(cd);
  // A seek may leave the position past the end; that reads as zero bytes, which Tcl takes as end
  // of file, and the subtraction cannot wrap around.
  std::uint64_t left = r->pos < r->data.size() ? r->data.size() - r->pos : 0;
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(std::max(want, 0))));
  if (n) std::memcpy(buf, r->data.data() + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

int ChanOutput(ClientData, const char*, int, int* err) {
  *err = EBADF;
  return -1;
}

Tcl_WideInt ChanWideSeek(ClientData cd, Tcl_WideInt offset, int mode, int* err) {
  auto* r = static_cast<Reader*>(cd);
  Tcl_WideInt base = mode == SEEK_SET ? 0 : mode == SEEK_CUR ? static_cast<Tcl_WideInt>(r->pos)
                                                             : static_cast<Tcl_WideInt>(r->data.size());
  // The base is not negative, so adding a negative offset cannot overflow and only the sum needs a
  // test. For other offsets the limit is checked before adding: from base 10, an offset of
  // LLONG_MAX is refused. Positions past the end are allowed.
  if (offset < 0 ? base + offset < 0 : offset > LLONG_MAX - base) {
    *err = EINVAL;
    return -1;
  }
  r->pos = static_cast<std::uint64_t>(base + offset);
  return base + offset;
}

// Tcl calls the wide procedure; this one answers an older caller, whose
// result is an int.
int ChanSeek(ClientData cd, long offset, int mode, int* err) {
  Tcl_WideInt at = ChanWideSeek(cd, offset, mode, err);
  if (at > INT_MAX) {
    *err = EOVERFLOW;
    return -1;
  }
  return static_cast<int>(at);
}

void ChanWatch(ClientData, int) {}
// There is no descriptor behind the channel to hand out.
int ChanHandle(ClientData, int, ClientData*) { return TCL_ERROR; }
// Both modes are accepted, since the bytes are in memory and a read does not wait.
int ChanBlockMode(ClientData, int) { return 0; }

// The entries are positional, in the order of Tcl's structure. Tcl keeps the pointer for as long
// as a channel is open, hence a static table.
const Tcl_ChannelType kChannelType = {
    "zipfs", TCL_CHANNEL_VERSION_5, ChanClose, ChanInput, ChanOutput, ChanSeek,
    nullptr, nullptr, ChanWatch, ChanHandle, nullptr, ChanBlockMode, nullptr, nullptr,
    ChanWideSeek, nullptr, nullptr,
};

std::atomic<DamageHandler> damage_handler {nullptr};

// The member's content: a view of the mapping where it is stored (its bytes
// were checked when the archive was mounted), else inflated and checked now:
// at the mount, only its stored bytes may have been.
void Content(const Mount& m, const ZipMember& z, Reader& r) {
  if (z.method == 0) {
    r.data = m.zip.Raw(z);
    return;
  }
  try {
    r.owned = m.zip.Extract(z);
  } catch (const Failure& f) {
    if (DamageHandler handler = damage_handler.load()) handler(m.file, f.message());
    throw;
  }
  r.data = r.owned;
}

void OpenError(Tcl_Interp* interp, Tcl_Obj* path, int err, const char* text = nullptr) {
  // The error number is set first because Tcl_PosixError takes its text from it. Without an
  // interpreter it is all the caller gets.
  Tcl_SetErrno(err);
  if (!interp) return;
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't open \"%s\": %s", Tcl_GetString(path),
                                         text ? text : Tcl_PosixError(interp)));
}

// --- the filesystem procedures ---

int PathIn(Tcl_Obj* path, ClientData* cd) {
  Tcl_Obj* norm = Tcl_FSGetNormalizedPath(nullptr, path);
  if (!norm) return -1;
  int len = 0;
  const char* s = Tcl_GetStringFromObj(norm, &len);
  std::string_view rel;
  std::lock_guard<std::mutex> hold(Mounts().lock);
  std::shared_ptr<Mount> m = Find(std::string_view(s, static_cast<std::size_t>(len)), &rel);
  if (!m) return -1;
  *cd = m.get();
  return TCL_OK;
}

// The representation is a plain Mount pointer that owns nothing, so a copied path can share it.
ClientData DupRep(ClientData cd) { return cd; }

Tcl_Obj* Separator(Tcl_Obj*) { return Tcl_NewStringObj("/", 1); }
Tcl_Obj* PathType(Tcl_Obj*) { return Tcl_NewStringObj("zip", 3); }

void FillStat(const Node& n, Tcl_StatBuf* buf) {
  std::memset(buf, 0, sizeof *buf);
  buf->st_mode = (n.dir() ? S_IFDIR : S_IFREG) | n.perms;
  buf->st_size = n.dir() ? 0 : static_cast<off_t>(n.member->size);
  buf->st_mtime = buf->st_atime = buf->st_ctime = static_cast<time_t>(n.mtime);
  buf->st_nlink = n.dir() ? 2 : 1;
#ifndef _WIN32
  buf->st_uid = getuid();
  buf->st_gid = getgid();
  buf->st_blksize = 4096;
  buf->st_blocks = (buf->st_size + 511) / 512;
#endif
  buf->st_ino = static_cast<ino_t>(n.id);
}

int Stat(Tcl_Obj* path, Tcl_StatBuf* buf) {
  std::optional<Node> n = Lookup(path);
  if (!n) {
    Tcl_SetErrno(ENOENT);
    return -1;
  }
  FillStat(*n, buf);
  return 0;
}

int Access(Tcl_Obj* path, int mode) {
  std::optional<Node> n = Lookup(path);
  if (!n) {
    Tcl_SetErrno(ENOENT);
    return -1;
  }
  if (mode & W_OK) {
    Tcl_SetErrno(EROFS);
    return -1;
  }
  if ((mode & X_OK) && !(n->perms & 0111)) {
    Tcl_SetErrno(EACCES);
    return -1;
  }
  return 0;
}

Tcl_Channel Open(Tcl_Interp* interp, Tcl_Obj* path, int mode, int) {
  if (mode & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) {
    OpenError(interp, path, EROFS);
    return nullptr;
  }
  std::shared_ptr<Mount> m;
  std::optional<Node> n = Lookup(path, &m);
  if (!n) {
    OpenError(interp, path, ENOENT);
    return nullptr;
  }
  if (n->dir()) {
    OpenError(interp, path, EISDIR);
    return nullptr;
  }
  auto r = std::make_unique<Reader>();
  r->mount = m;
  try {
    Content(*m, *n->member, *r);
  } catch (const Failure& f) {
    OpenError(interp, path, EIO, f.message().c_str());
    return nullptr;
  }
  static std::atomic<unsigned> serial {0};
  char name[32];
  std::snprintf(name, sizeof name, "zipfs%u", serial++);
  return Tcl_CreateChannel(&kChannelType, name, r.release(), TCL_READABLE);
}

bool TypeMatches(const Node& n, const std::string& name, Tcl_GlobTypeData* types) {
  if (!types) return true;
  // The wanted types are alternatives, so one match is enough, while the permissions tested below
  // must all hold. Types other than file and directory match nothing.
  if (types->type) {
    bool ok = (n.dir() && (types->type & TCL_GLOB_TYPE_DIR)) || (!n.dir() && (types->type & TCL_GLOB_TYPE_FILE));
    if (!ok) return false;
  }
  if (types->perm & TCL_GLOB_PERM_W) return false;
  if ((types->perm & TCL_GLOB_PERM_X) && !(n.perms & 0111)) return false;
  if ((types->perm & TCL_GLOB_PERM_HIDDEN) && (name.empty() || name[0] != '.')) return false;
  return true;
}

int Match(Tcl_Interp* interp, Tcl_Obj* result, Tcl_Obj* path, const char* pattern, Tcl_GlobTypeData* types) {
  if (types && (types->type & TCL_GLOB_TYPE_MOUNT)) {
    // Mount points directly inside a directory of another filesystem.
    if (!pattern) return TCL_OK;
    Tcl_Obj* norm = Tcl_FSGetNormalizedPath(nullptr, path);
    if (!norm) return TCL_OK;
    std::string dir = Tcl_GetString(norm);
    std::vector<std::string> tails;
    {
      std::lock_guard<std::mutex> hold(Mounts().lock);
      for (auto& m : Mounts().mounts) {
        std::size_t slash = m->root.rfind('/');
        if (slash == std::string::npos) continue;
        std::string parent = slash == 0 ? "/" : m->root.substr(0, slash);
        if (parent == dir) tails.push_back(m->root.substr(slash + 1));
      }
    }
    for (const std::string& tail : tails) {
      if (!Tcl_StringCaseMatch(tail.c_str(), pattern, 0)) continue;
      Tcl_Obj* t = Tcl_NewStringObj(tail.c_str(), -1);
      Tcl_IncrRefCount(t);
      Tcl_ListObjAppendElement(nullptr, result, Tcl_FSJoinToPath(path, 1, &t));
      Tcl_DecrRefCount(t);
    }
    return TCL_OK;
  }
  std::shared_ptr<Mount> m;
  std::optional<Node> n = Lookup(path, &m);
  if (!n) return TCL_OK;
  if (!pattern || !*pattern) {
    // The path itself: only its type and permissions count.
    Tcl_GlobTypeData self {};
    if (types) {
      self.type = types->type;
      self.perm = types->perm & ~TCL_GLOB_PERM_HIDDEN;
    }
    if (TypeMatches(*n, "", types ? &self : nullptr)) Tcl_ListObjAppendElement(interp, result, path);
    return TCL_OK;
  }
  if (!n->dir()) return TCL_OK;
  const bool hidden = *pattern == '.' || (types && (types->perm & TCL_GLOB_PERM_HIDDEN));
  std::string base;
  {
    Tcl_Obj* norm = Tcl_FSGetNormalizedPath(nullptr, path);
    std::string_view rel;
    std::lock_guard<std::mutex> hold(Mounts().lock);
    Find(Tcl_GetString(norm), &rel);
    base = std::string(rel);
  }
  for (const std::string_view child : m->ChildrenOf(base)) {
    const std::string name(child);
    if (name[0] == '.' && !hidden) continue;
    if (!Tcl_StringCaseMatch(name.c_str(), pattern, 0)) continue;
    const std::optional<Node> c = m->NodeOf(base.empty() ? name : base + "/" + name);
    if (!c || !TypeMatches(*c, name, types)) continue;
    // A name that starts with "~" would be joined as a user's home.
    const std::string tail = name[0] == '~' ? "./" + name : name;
    Tcl_Obj* t = Tcl_NewStringObj(tail.c_str(), static_cast<int>(tail.size()));
    Tcl_IncrRefCount(t);
    Tcl_ListObjAppendElement(interp, result, Tcl_FSJoinToPath(path, 1, &t));
    Tcl_DecrRefCount(t);
  }
  return TCL_OK;
}

int ReadOnly(Tcl_Obj*) {
  Tcl_SetErrno(EROFS);
  return -1;
}
int ReadOnlyRemove(Tcl_Obj*, int, Tcl_Obj** error) {
  Tcl_SetErrno(EROFS);
  return -1;
}
int Utime(Tcl_Obj*, struct utimbuf*) {
  Tcl_SetErrno(EROFS);
  return -1;
}

// The one attribute a member has: its permissions, written as the native
// filesystem writes them.  They cannot be changed.
const char* const kAttributes[] = {"-permissions", nullptr};

const char* const* AttrStrings(Tcl_Obj*, Tcl_Obj**) { return kAttributes; }

int AttrGet(Tcl_Interp* interp, int, Tcl_Obj* path, Tcl_Obj** value) {
  std::optional<Node> n = Lookup(path);
  if (!n) {
    Tcl_SetErrno(ENOENT);
    if (interp)
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("could not read \"%s\": no such file or directory", Tcl_GetString(path)));
    return TCL_ERROR;
  }
  *value = Tcl_ObjPrintf("%0#5o", static_cast<unsigned>(n->perms));
  return TCL_OK;
}

int AttrSet(Tcl_Interp* interp, int, Tcl_Obj* path, Tcl_Obj*) {
  Tcl_SetErrno(EROFS);
  if (interp)
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("could not set permissions for file \"%s\": read-only file system",
                                           Tcl_GetString(path)));
  return TCL_ERROR;
}

// A wrapped shared library is loaded from an anonymous memory file, so no
// copy of it ever reaches the disk.  Without /proc (a bare chroot) we let
// Tcl copy it out itself, which removes the copy once it is loaded.
int LoadFile(Tcl_Interp* interp, Tcl_Obj* path, Tcl_LoadHandle* handle, Tcl_FSUnloadFileProc** unload) {
  *unload = nullptr;
#ifdef _WIN32
  // Windows loads a library only from a file: Tcl copies it out.
  Tcl_SetErrno(EXDEV);
  return TCL_ERROR;
#else
  std::shared_ptr<Mount> m;
  std::optional<Node> n = Lookup(path, &m);
  if (!n || n->dir()) {
    Tcl_SetErrno(ENOENT);
    if (interp)
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't load \"%s\": no such file or directory", Tcl_GetString(path)));
    return TCL_ERROR;
  }
  int fd = memfd_create("wendle-load", MFD_CLOEXEC);
  if (fd < 0) {
    Tcl_SetErrno(EXDEV);
    return TCL_ERROR;
  }
  Reader r;
  try {
    Content(*m, *n->member, r);
  } catch (const Failure& f) {
    close(fd);
    if (interp) Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't load \"%s\": %s", Tcl_GetString(path), f.message().c_str()));
    Tcl_SetErrno(EIO);
    return TCL_ERROR;
  }
  std::size_t done = 0;
  while (done < r.data.size()) {
    ssize_t w = write(fd, r.data.data() + done, r.data.size() - done);
    if (w <= 0) {
      close(fd);
      Tcl_SetErrno(EXDEV);
      return TCL_ERROR;
    }
    done += static_cast<std::size_t>(w);
  }
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (access(proc.c_str(), R_OK) != 0) {
    close(fd);
    Tcl_SetErrno(EXDEV);
    return TCL_ERROR;
  }
  Tcl_Obj* native = Tcl_NewStringObj(proc.c_str(), -1);
  Tcl_IncrRefCount(native);
  int rc = Tcl_LoadFile(interp, native, nullptr, 0, nullptr, handle);
  Tcl_DecrRefCount(native);
  close(fd);  // the loader keeps its own mapping
  return rc;
#endif
}

// Positional, in the order of Tcl's structure. Tcl keeps the address and not a copy, so the table
// has to live as long as the process.
const Tcl_Filesystem kZipFilesystem = {
    "zip",
    sizeof(Tcl_Filesystem),
    TCL_FILESYSTEM_VERSION_1,
    PathIn,
    DupRep,
    nullptr,  // freeInternalRepProc: the mount outlives every path
    nullptr,  // internalToNormalizedProc
    nullptr,  // createInternalRepProc
    nullptr,  // normalizePathProc: the native filesystem normalizes the mount point
    PathType,
    Separator,
    Stat,
    Access,
    Open,
    Match,
    Utime,
    nullptr,  // linkProc
    nullptr,  // listVolumesProc
    AttrStrings,
    AttrGet,
    AttrSet,
    ReadOnly,        // createDirectoryProc
    ReadOnlyRemove,  // removeDirectoryProc
    ReadOnly,        // deleteFileProc
    nullptr,  // copyFileProc: Tcl copies through channels
    nullptr,  // renameFileProc
    nullptr,  // copyDirectoryProc
    Stat,     // lstatProc: there are no links
    LoadFile,
    nullptr,  // getCwdProc
    nullptr,  // chdirProc: Tcl allows cd into any directory that stats as one
};

[[noreturn]] void OsFailure(const std::string& what) {
#ifdef _WIN32
  char text[256] = "";
  DWORD code = GetLastError();
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  while (n && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = '\0';
  Raise("OS", "cannot " + what + " it: " + (n ? text : "error " + std::to_string(code)));
#else
  Raise("OS", "cannot " + what + " it: " + std::strerror(errno));
#endif
}

#ifdef _WIN32
// Maps the whole file read-only; Windows names it by its native (wide) path,
// and Tcl's normalized path is the mount point.
void MapFile(Mount& m, Tcl_Obj* path) {
  Tcl_Obj* norm = Tcl_FSGetNormalizedPath(nullptr, path);
  if (!norm) OsFailure("find");
  m.root = Tcl_GetString(norm);
  const auto* native = static_cast<const wchar_t*>(Tcl_FSGetNativePath(norm));
  if (!native) OsFailure("find");
  HANDLE h = CreateFileW(native, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) OsFailure("open");
  LARGE_INTEGER size {};
  if (!GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    OsFailure("read");
  }
  m.map_len = static_cast<std::size_t>(size.QuadPart);
  if (m.map_len) {
    HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping) {
      m.map = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      CloseHandle(mapping);  // the view keeps the mapping
    }
    if (!m.map) {
      CloseHandle(h);
      OsFailure("map");
    }
  }
  CloseHandle(h);
}
#endif

int MountCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "file");
    return TCL_ERROR;
  }
  // Makes a relative name absolute against Tcl's current directory before it reaches MountFile.
  Tcl_Obj* norm = Tcl_FSGetNormalizedPath(interp, objv[1]);
  if (!norm) return TCL_ERROR;
  try {
    std::string root = MountFile(Tcl_GetString(norm));
    Tcl_SetObjResult(interp, Tcl_NewStringObj(root.c_str(), static_cast<int>(root.size())));
    return TCL_OK;
  } catch (const Failure& f) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(f.message().c_str(), -1));
    Tcl_SetErrorCode(interp, "WENDLE", f.code().c_str(), nullptr);
    return TCL_ERROR;
  }
}

}  // namespace

void OnDamage(DamageHandler handler) { damage_handler.store(handler); }

void Register() {
  // The filesystem table is shared by the whole process, so a second interpreter must not add the
  // entry again.
  static std::once_flag once;
  std::call_once(once, [] { Tcl_FSRegister(nullptr, &kZipFilesystem); });
}

namespace {

// The mount at `root`, or null.
std::shared_ptr<Mount> MountedAt(const std::string& root) {
  std::lock_guard<std::mutex> hold(Mounts().lock);
  for (auto& old : Mounts().mounts)
    if (old->root == root) return old;
  return nullptr;
}

// Checks every member now, whether the application reads it or not: a kit
// is refused whole, as the kit header's unpacker refuses it under another
// tclsh.  A deflated member is checked by the CRC of its stored bytes where
// the archive records it, and inflated when it is read.
void VerifyAll(const ZipReader& zip) {
  for (const ZipMember& z : zip.Members()) zip.Verify(z);
}

// Reads the archive in m's bytes, checks every member, and adds the mount
// (or, where another call was quicker, returns that mount's root).
std::string Add(std::shared_ptr<Mount> m, std::string_view bytes) {
  m->zip = ZipReader::Parse(bytes, true);
  VerifyAll(m->zip);
  {
    std::lock_guard<std::mutex> hold(Mounts().lock);
    auto& list = Mounts().mounts;
    for (auto& old : list)
      if (old->root == m->root) return old->root;
    list.push_back(m);
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->root.size() > b->root.size(); });
  }
  Tcl_FSMountsChanged(&kZipFilesystem);
  return m->root;
}

}  // namespace

Mount::~Mount() {
#ifdef _WIN32
  if (map) UnmapViewOfFile(map);
#else
  if (map) munmap(map, map_len);
#endif
}

std::string MountFile(const std::string& file) {
  auto m = std::make_shared<Mount>();
  m->file = file;
  std::string_view bytes;
  Tcl_Obj* path = Tcl_NewStringObj(file.c_str(), static_cast<int>(file.size()));
  Tcl_IncrRefCount(path);
  std::unique_ptr<Tcl_Obj, void (*)(Tcl_Obj*)> hold_path(path, [](Tcl_Obj* o) { Tcl_DecrRefCount(o); });
  if (Tcl_Obj* norm = Tcl_FSGetNormalizedPath(nullptr, path)) {
    if (std::shared_ptr<Mount> old = MountedAt(Tcl_GetString(norm))) return old->root;
  }
  std::shared_ptr<Mount> outer;
  if (std::optional<Node> n = Lookup(path, &outer)) {
    // A kit inside a mounted archive.
    if (n->dir()) Raise("ZIP", "it is a directory");
    Tcl_Obj* norm = Tcl_FSGetNormalizedPath(nullptr, path);
    m->root = Tcl_GetString(norm);
    Reader r;
    Content(*outer, *n->member, r);
    m->owned = r.owned.empty() ? std::string(r.data) : std::move(r.owned);
    bytes = m->owned;
  } else {
#ifdef _WIN32
    MapFile(*m, path);
    if (std::shared_ptr<Mount> old = MountedAt(m->root)) return old->root;
#else
    // Mounted at the fully resolved path: Tcl resolves a link in the last
    // component when it normalizes a path below it.
    char real[PATH_MAX];
    if (!realpath(file.c_str(), real)) OsFailure("find");
    m->root = real;
    if (std::shared_ptr<Mount> old = MountedAt(m->root)) return old->root;
    int fd = open(real, O_RDONLY | O_CLOEXEC);
    if (fd < 0) OsFailure("open");
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      close(fd);
      OsFailure("read");
    }
    m->map_len = static_cast<std::size_t>(st.st_size);
    if (m->map_len) {
      m->map = mmap(nullptr, m->map_len, PROT_READ, MAP_PRIVATE, fd, 0);
      if (m->map == MAP_FAILED) {
        m->map = nullptr;
        close(fd);
        OsFailure("map");
      }
    }
    close(fd);
#endif
    bytes = std::string_view(static_cast<const char*>(m->map), m->map_len);
  }
  return Add(std::move(m), bytes);
}

std::string MountBytes(const std::string& root, std::string bytes) {
  if (std::shared_ptr<Mount> old = MountedAt(root)) return old->root;
  auto m = std::make_shared<Mount>();
  m->root = m->file = root;
  m->owned = std::move(bytes);
  std::string_view view = m->owned;
  return Add(std::move(m), view);
}

void Unmount(const std::string& root) {
  {
    std::lock_guard<std::mutex> hold(Mounts().lock);
    auto& list = Mounts().mounts;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& m) { return m->root == root; }), list.end());
  }
  Tcl_FSMountsChanged(&kZipFilesystem);
}

namespace {

// The node of a normalized path inside a mount, or none.
std::optional<Node> NodeAt(const std::string& path) {
  std::string_view rel;
  std::lock_guard<std::mutex> hold(Mounts().lock);
  std::shared_ptr<Mount> m = Find(path, &rel);
  if (!m) return std::nullopt;
  return m->NodeOf(rel);
}

}  // namespace

bool IsFile(const std::string& path) {
  std::optional<Node> n = NodeAt(path);
  return n && !n->dir();
}

bool IsDirectory(const std::string& path) {
  std::optional<Node> n = NodeAt(path);
  return n && n->dir();
}

std::optional<std::string_view> StoredBytes(const std::string& path) {
  std::string_view rel;
  std::lock_guard<std::mutex> hold(Mounts().lock);
  std::shared_ptr<Mount> m = Find(path, &rel);
  if (!m) return std::nullopt;
  std::optional<Node> n = m->NodeOf(rel);
  if (!n || n->dir() || n->member->method != 0) return std::nullopt;
  return m->zip.Raw(*n->member);
}

void CreateCommands(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::wendle::mount", MountCmd, nullptr, nullptr);
}

}  // namespace wendle::zipfs
