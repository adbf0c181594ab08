// A read-only Tcl filesystem over zip archives appended to files (the running
// executable, a starkit): mounted at the file's own path and served straight
// from memory, so nothing is unpacked and nothing is written.
#pragma once

#ifdef _WIN32
// Tcl's Tcl_StatBuf names the C library's struct, declared here.
#include <sys/stat.h>
#endif
#include <tcl.h>

#include <optional>
#include <string>
#include <string_view>

namespace wendle::zipfs {

/// Registers the filesystem with Tcl; later calls do nothing.  Needs
/// Tcl_FindExecutable to have run.
void Register();

/// Mounts the zip appended to `file` (a native file, or a member of a mounted
/// archive) at the file's resolved path and returns that path.  Every member
/// is checked (ZipReader::Parse and Verify) before the mount is made, and a
/// deflated one is inflated and checked again whenever it is read.
/// Mounting the same file again returns the existing mount.  A missing,
/// truncated or corrupt archive raises a ZIP failure (an unreadable file an OS
/// one) whose message says what is wrong, for the caller to put after the
/// file's name.
std::string MountFile(const std::string& file);

/// Called with the file a mount was made from (as MountFile was given it)
/// and the ZIP failure's message when a member fails its check as it is
/// read.  Without one, or when it returns, the open or load fails with that
/// message.
using DamageHandler = void (*)(const std::string& file, const std::string& message);

/// Sets the handler for every mount; null removes it.
void OnDamage(DamageHandler handler);

/// Mounts the zip in `bytes` at `root` (a normalized path), as MountFile does.
std::string MountBytes(const std::string& root, std::string bytes);

/// Removes the mount at `root`.  Channels open on it keep its bytes; paths
/// below it are no longer found.
void Unmount(const std::string& root);

/// True when `path` (a normalized path) names a regular member of a mount.
bool IsFile(const std::string& path);
/// True when `path` (a normalized path) names a directory of a mount.
bool IsDirectory(const std::string& path);
/// The bytes of the member at `path` (a normalized path) where it is
/// stored as it is, not deflated: a view of the mount's bytes, checked
/// when it was mounted.  None for any other path.
std::optional<std::string_view> StoredBytes(const std::string& path);

/// Creates ::wendle::mount in the interpreter: `::wendle::mount <file>` mounts
/// the zip appended to <file> and returns the mount point.
void CreateCommands(Tcl_Interp* interp);

}  // namespace wendle::zipfs
