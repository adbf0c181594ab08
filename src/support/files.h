// The only readers and writers of project and user files.
#pragma once

#include <string>

namespace wendle {

/// The whole file as text, CR LF and lone CR turned into LF.  A file that
/// cannot be read raises a POSIX failure: couldn't open "<path>": <reason>.
std::string ReadFile(const std::string& path);

/// Writes text to path unless the file already holds it (after line-end
/// translation), so an unchanged file keeps its modification time.  Missing
/// directories are created.  The write is atomic: a temporary file in the same
/// directory is renamed over the old one, keeping its permission bits; a
/// symbolic link has its target written.
void WriteFile(const std::string& path, const std::string& text);

/// Raw bytes of a file (no translation), for binary content such as zips.
std::string ReadBinary(const std::string& path);

/// Like WriteFile, but for exact bytes: no line-end translation in the comparison.
void WriteBinary(const std::string& path, const std::string& bytes);

/// Copies the bytes and permission bits of the file at from to the path to,
/// replacing what is there (a symbolic link at to is replaced, not followed);
/// atomic like WriteFile, so a failed copy leaves the old file at to as it was.
void CopyFile(const std::string& from, const std::string& to);

/// Makes to name the file that from names now (a hard link, replacing whatever
/// is at to, atomically), falling back to CopyFile where the file system has no
/// links.  For keeping the old content of a file that is about to be replaced
/// through WriteFile: the rename there gives from a new file, leaving to the old
/// one.  Not for a symbolic link at from, nor for a file that stays in place.
void LinkOrCopyFile(const std::string& from, const std::string& to);

/// The POSIX failure for an errno, in Tcl's form: code "POSIX <ENAME> {<reason>}".
[[noreturn]] void RaisePosix(int err, const std::string& message_prefix);

}  // namespace wendle
