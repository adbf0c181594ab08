#include "delivery/documents.h"

#include <filesystem>
#include <set>

#include "docs/manpage.h"
#include "docs/wendledoc.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/glob.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {


/// The entries of dir matching the pattern as [glob] matches them, of the
/// type asked for, as paths from the directory with its links resolved, sorted so that every machine formats in the same order.  The
/// names keep their bytes, so a name that is not in the system encoding is
/// formatted under its own name.
Words GlobIn(Context& ctx, const std::string& dir, const std::string& pattern, GlobOptions::Type type) {
  return ctx.tcl.DictSort(GlobTails(*ctx.disk, dir, pattern,
                                    {.unexamined = GlobOptions::kPassOver, .type = type, .real_paths = true}));
}

/// The documents of dir; one that is not a regular file (a directory named
/// like a document) is an error, not something to pass over.
Words DocumentsIn(Context& ctx, const std::string& dir) {
  Words docs = GlobIn(ctx, dir, "*.wendledoc", GlobOptions::kAny);
  for (const auto& doc : docs) {
    if (!IsFile(*ctx.disk, doc))
      Fatal("Cannot format \"" + doc + "\": it is " +
            (IsDirectory(*ctx.disk, doc) ? "a directory" : "not a regular file"));
  }
  return docs;
}

/// Plain text as HTML shows it: the project's metadata is not markup, so a
/// description such as "Reads <xml> & more" must not lose words in the banner.
std::string HtmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

class Formatter {
 public:
  Formatter(Context& ctx, const Project& project)
      : ctx_(ctx), project_(project), doc_(ctx.tcl, ctx.out), man_(ctx.tcl, ctx.out) {
    doc_.SetWriteScope(project.Scope());
    man_.SetWriteScope(project.Scope());
  }

  void Execute(const Words& argv) {
    std::string target = argv.empty() ? "" : argv[0];
    std::string docs = project_.Root({"docs"});
    if (target.empty()) {
      FormatAllWendleDocs();
      FormatAllManPages();
      return;
    }
    std::string candidate = target[0] == '/' ? target : ctx_.cwd + "/" + target;
    if (IsFile(*ctx_.disk, candidate)) {
      FormatWendleDocs({ctx_.Normalize(candidate)});
    } else if (StartsWith(target, "man")) {
      std::string dir = project_.Root({"docs", target});
      if (!IsDirectory(*ctx_.disk, dir)) Fatal("There is no man page directory called \"" + target + "\".");
      FormatManDirs({dir});
    } else if (target == "docs") {
      FormatWendleDocDir(docs);
    } else if (IsDirectory(*ctx_.disk, project_.Root({"docs", target}))) {
      FormatWendleDocDir(project_.Root({"docs", target}));
    } else {
      Fatal("Unrecognized document target: \"" + target + "\"");
    }
  }

 private:
  void FormatAllWendleDocs() {
    std::string docs = project_.Root({"docs"});
    if (!IsDirectory(*ctx_.disk, docs)) return;
    Words files;
    std::set<std::string> seen;
    Collect(docs, files, seen);
    if (!files.empty()) FormatWendleDocs(files);
  }

  // The documents of a directory, then those of each subdirectory in turn.
  void Collect(const std::string& dir, Words& files, std::set<std::string>& seen) {
    // A directory reached twice (through a symbolic link) is not walked again.
    std::string real;
    if (ctx_.disk->RealPath(dir, real) != 0 || !seen.insert(real).second) return;
    for (const auto& f : DocumentsIn(ctx_, dir)) files.push_back(f);
    for (const auto& d : GlobIn(ctx_, dir, "*", GlobOptions::kDirectories)) Collect(d, files, seen);
  }

  void FormatWendleDocDir(const std::string& dir) {
    Words files = IsDirectory(*ctx_.disk, dir) ? DocumentsIn(ctx_, dir) : Words{};
    if (files.empty()) {
      ctx_.out << "Warning: no documents to format in " << dir << "\n";
      return;
    }
    FormatWendleDocs(files);
  }

  void FormatWendleDocs(const Words& files) {
    const std::string header =
        HtmlText(project_.Name() + " " + project_.Version() + " -- " + project_.Description());
    for (const auto& file : files) {
      ctx_.out << "Writing " << ctx_.tcl.FilePart(tcl::Host::PathPart::kRootname, file) << ".html\n";
      try {
        doc_.Format(file, {"-header", header, "-version", project_.Version(), "-manroot", GetManRoot(file)});
      } catch (const Failure& f) {
        if (f.code() == "SYNTAX") Fatal(f.message());
        throw;
      }
    }
  }

  // The path from the document's directory up to docs/.
  std::string GetManRoot(const std::string& docfile) {
    std::string docs = project_.Root({"docs"});
    std::string dir = ctx_.Normalize(ctx_.tcl.FilePart(tcl::Host::PathPart::kDirname, docfile));
    if (dir != docs && !StartsWith(dir, docs + "/")) {
      // A docs directory that is a symbolic link: the documents found in it
      // carry the link's target in their normalised paths.
      std::string real;
      if (ctx_.disk->RealPath(docs, real) == 0 && (dir == real || StartsWith(dir, real + "/"))) docs = real;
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
    std::string docs = project_.Root({"docs"});
    if (!IsDirectory(*ctx_.disk, docs)) return;
    FormatManDirs(GlobIn(ctx_, docs, "man*", GlobOptions::kDirectories));
  }

  void FormatManDirs(const Words& dirs) {
    for (const auto& dir : dirs) {
      try {
        man_.Format(dir, {"-header", HtmlText(project_.Header()), "-version", project_.Version()});
      } catch (const Failure& f) {
        if (f.code() == "SYNTAX") Fatal(f.message());
        throw;
      }
    }
  }

  Context& ctx_;
  const Project& project_;
  Wendledoc doc_;
  Manpage man_;
};

}  // namespace

void FormatDocuments(Context& ctx, const Project& project, const std::string& target) {
  Formatter(ctx, project).Execute(target.empty() ? Words{} : Words{target});
}


}  // namespace wendle
