// The docs tool: formats the project's documents and man pages to HTML.
#include <filesystem>
#include <set>

#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"
#include "docs/manpage.h"
#include "docs/wendledoc.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {

bool IsDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

/// The entries of dir matching the pattern as [glob] matches them, of type
/// "f" or "d", sorted so that every machine formats in the same order.  The
/// names keep their bytes, so a name that is not in the system encoding is
/// formatted under its own name.
Words GlobIn(Run& run, const std::string& dir, const std::string& pattern, const std::string& type) {
  return run.tcl.DictSort(ListEntries(dir, pattern, type[0]));
}

/// The documents of dir; one that is not a regular file (a directory named
/// like a document) is an error, not something to pass over.
Words DocumentsIn(Run& run, const std::string& dir) {
  Words docs = GlobIn(run, dir, "*.wendledoc", "a");
  for (const auto& doc : docs) {
    std::error_code ec;
    if (!fs::is_regular_file(doc, ec))
      Fatal("Cannot format \"" + doc + "\": it is " +
            (fs::is_directory(doc, ec) ? "a directory" : "not a regular file"));
  }
  return docs;
}

class DocsTool {
 public:
  explicit DocsTool(Run& run) : run_(run), doc_(run.tcl, run.out), man_(run.tcl, run.out) {
    doc_.SetWriteScope(run.project.Scope());
    man_.SetWriteScope(run.project.Scope());
  }

  void Execute(const Words& argv) {
    std::string target = argv.empty() ? "" : argv[0];
    std::string docs = run_.project.Root({"docs"});
    if (target.empty()) {
      FormatAllWendleDocs();
      FormatAllManPages();
      return;
    }
    std::string candidate = target[0] == '/' ? target : run_.cwd + "/" + target;
    if (IsFile(candidate)) {
      FormatWendleDocs({tcl::Normalize(candidate)});
    } else if (StartsWith(target, "man")) {
      std::string dir = run_.project.Root({"docs", target});
      if (!IsDir(dir)) Fatal("There is no man page directory called \"" + target + "\".");
      FormatManDirs({dir});
    } else if (target == "docs") {
      FormatWendleDocDir(docs);
    } else if (IsDir(run_.project.Root({"docs", target}))) {
      FormatWendleDocDir(run_.project.Root({"docs", target}));
    } else {
      Fatal("Unrecognized document target: \"" + target + "\"");
    }
  }

 private:
  void FormatAllWendleDocs() {
    std::string docs = run_.project.Root({"docs"});
    if (!IsDir(docs)) return;
    Words files;
    std::set<std::string> seen;
    Collect(docs, files, seen);
    if (!files.empty()) FormatWendleDocs(files);
  }

  // The documents of a directory, then those of each subdirectory in turn.
  void Collect(const std::string& dir, Words& files, std::set<std::string>& seen) {
    // A directory reached twice (through a symbolic link) is not walked again.
    std::error_code ec;
    std::string real = fs::canonical(dir, ec).string();
    if (ec || !seen.insert(real).second) return;
    for (const auto& f : DocumentsIn(run_, dir)) files.push_back(f);
    for (const auto& d : GlobIn(run_, dir, "*", "d")) Collect(d, files, seen);
  }

  void FormatWendleDocDir(const std::string& dir) {
    Words files = IsDir(dir) ? DocumentsIn(run_, dir) : Words{};
    if (files.empty()) {
      run_.out << "Warning: no documents to format in " << dir << "\n";
      return;
    }
    FormatWendleDocs(files);
  }

  void FormatWendleDocs(const Words& files) {
    const std::string header = run_.project.Name() + " " + run_.project.Version() + " -- " +
                               run_.project.Description();
    for (const auto& file : files) {
      run_.out << "Writing " << tcl::Invoke(run_.tcl.interp(), {"file", "rootname", file}) << ".html\n";
      try {
        doc_.Format(file, {"-header", header, "-version", run_.project.Version(), "-manroot", GetManRoot(file)});
      } catch (const Failure& f) {
        if (f.code() == "SYNTAX") Fatal(f.message());
        throw;
      }
    }
  }

  // The path from the document's directory up to docs/.
  std::string GetManRoot(const std::string& docfile) {
    std::string docs = run_.project.Root({"docs"});
    std::string dir = tcl::Normalize(tcl::Invoke(run_.tcl.interp(), {"file", "dirname", docfile}));
    if (dir != docs && !StartsWith(dir, docs + "/")) {
      // A docs directory that is a symbolic link: the documents found in it
      // carry the link's target in their normalised paths.
      std::error_code ec;
      std::string real = fs::canonical(docs, ec).string();
      if (!ec && (dir == real || StartsWith(dir, real + "/"))) docs = real;
    }
    if (dir == docs) return ".";
    if (!StartsWith(dir, docs + "/"))
      Fatal("Document file \"" + docfile + "\" is not in the project document tree.");
    Words ups;
    for (const auto& part : Split(dir.substr(docs.size() + 1), '/'))
      if (!part.empty()) ups.push_back("..");
    return Join(ups, "/");
  }

  void FormatAllManPages() {
    std::string docs = run_.project.Root({"docs"});
    if (!IsDir(docs)) return;
    FormatManDirs(GlobIn(run_, docs, "man*", "d"));
  }

  void FormatManDirs(const Words& dirs) {
    for (const auto& dir : dirs) {
      try {
        man_.Format(dir, {"-header", run_.project.Header(), "-version", run_.project.Version()});
      } catch (const Failure& f) {
        if (f.code() == "SYNTAX") Fatal(f.message());
        throw;
      }
    }
  }

  Run& run_;
  Wendledoc doc_;
  Manpage man_;
};

void Execute(Run& run, const Words& args) { DocsTool(run).Execute(args); }

}  // namespace

extern const ToolDef kDocsTool = {
    "docs",
    "Formats project documentation.",
    0,
    1,
    "?<target>?",
    true,
    R"(
    The "wendle docs" tool formats the project's wendledoc(5) and 
    manpage(5) documentation.

    By default, the tool formats all *.wendledoc documents found in 
    <root>/docs/ and it subdirectories, and all *.manpage documents
    in <root>/docs/man*/.  If <target> is given, it may be one of the following:

    * A man page directory name, e.g., "mann", to format all man pages
      in the directory.

    * "docs", to format all *.wendledoc documents found in <root>/docs.

    * The name of a subdirectory of "docs", e.g., "mysubdir", to format
      all *.wendledoc documents found in <root>/docs/mysubdir.

    * The name of a wendledoc(5) file.

    Wendle supports four man page sections out of the box:

    man1   - Section (1): Applications
    man5   - Section (5): File Formats
    mann   - Section (n): Tcl Packages
    mani   - Section (i): Tcl Interfaces

    Additional sections can be defined "TBD".
)",
    &Execute,
};

}  // namespace wendle
