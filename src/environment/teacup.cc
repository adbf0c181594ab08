/*
 * Turns each repository operation into one command line of the client, runs it and converts what
 * it prints into text, paths or records. Most calls go through Execute, where SpecFor sets up the
 * process and Finish returns its stdout or raises a Failure; PrefetchRepository starts the process
 * itself and leaves Finish to Repository. The default repository is held in repository_ and,
 * between runs, in a cache file whose first line is a key made from the client, its state and the
 * environment. asked_key_ must be taken before the client is asked, since Remember stores an
 * answer only while that key still holds.
 */
#include "environment/teacup.h"

#include <unistd.h>

#include <filesystem>

#include "support/failure.h"
#include "support/files.h"
#include "support/tcl.h"
#include "environment/version_cache.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {

std::string ChopNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

const char* kOldClientWarning =
    "WARNING: You may be using an out-of-date 'teacup'.\n"
    "You should update it by executing 'teacup update-self'\n"
    "at the command line.  (You might need to use sudo).\n";

// A column of a listing record; a missing one fails as Tcl's dict get does.
const std::string& Column(const Row& row, const std::string& key) {
  if (!row.Has(key))
    throw Failure("TCL LOOKUP DICT " + tcl::QuoteElement(key), "key \"" + key + "\" not known in dictionary");
  return row.Get(key);
}

}  // namespace

ProcessSpec Teacup::SpecFor(const Words& words, bool shown) {
  ProcessSpec spec;
  // With the second argument set, a client that cannot be found raises a failure here, before a
  // process is started; CheckBuild and PrefetchRepository leave it out and get an empty path to
  // test.
  spec.argv = {env_.PathTo("teacup", true)};
  spec.argv.insert(spec.argv.end(), words.begin(), words.end());
  spec.env = &ctx_.environ;
  spec.cwd = ctx_.cwd;
  spec.streams = Streams::kCapture;
  // The whole word list has to match, so "default" with a teapot after it, which changes the
  // client's setting, runs without a time limit.
  if (words == Words{"default"} || words == Words{"version"}) {
    spec.time_limit = env_.QueryLimit();
    spec.own_group = true;
  }
  if (shown) {
    ctx_.out.flush();
    spec.on_output = [this](const std::string& chunk) { ctx_.out << chunk << std::flush; };
  }
  return spec;
}

std::string Teacup::Finish(const ProcessResult& r, bool shown) {
  if (!r.ok() || !r.err.empty()) {
    // As Tcl's exec reports it: what the child wrote (stdout, unless it was
    // shown, then stderr), else why it failed.  A child killed at its time
    // limit is reported as such, whatever it wrote before.
    std::string said = ChopNewline((shown ? std::string() : r.out) + r.err);
    std::string code = FailureCode(r);
    std::string reason = FailureReason(r);
    throw Failure(code, !r.started || r.timed_out || said.empty() ? reason : said);
  }
  return ChopNewline(r.out);
}

std::string Teacup::Execute(const Words& words, bool shown) {
  ProcessSpec spec = SpecFor(words, shown);
  return Finish(processes_.Run(spec), shown);
}

std::string Teacup::Call(const std::string& sub, const Words& args) {
  Words words = {sub};
  words.insert(words.end(), args.begin(), args.end());
  return Execute(words, false);
}

void Teacup::CheckBuild() {
  if (env_.PathTo("teacup").empty()) return;
  // "8.5.10.298287" is split at the dots; its last field, 298287, is below 298288, so the warning
  // is printed.
  Words fields = Split(Trim(Call("version")), '.');
  // Compared as Tcl compares them: numerically when both are numbers.
  if (tcl::Invoke(ctx_.tcl.interp(), {"::tcl::mathop::<", fields.back(), std::to_string(kGoodBuild)}) == "1")
    ctx_.out << kOldClientWarning;
}

std::string Teacup::Create(const std::string& teapot) {
  fs::path parent = fs::path(ctx_.Normalize(teapot, ctx_.cwd)).parent_path();
  if (int err = ctx_.disk->MakeDirs(parent.string()))
    RaisePosix(err, "can't create directory \"" + parent.string() + "\": ");
  return Call("create", {teapot});
}

bool Teacup::PrefetchRepository() {
  if (!repository_.empty() || pending_) return true;
  if (env_.PathTo("teacup").empty()) return false;
  if (Remembered()) return true;
  asked_key_ = DefaultKey();
  pending_ = processes_.Start(SpecFor({"default"}, false));
  return true;
}

std::string Teacup::Repository() {
  if (repository_.empty() && pending_) {
    // pending_ is emptied before the wait, so if Finish throws, the next call asks afresh instead
    // of waiting on a finished child.
    std::unique_ptr<Running> child = std::move(pending_);
    std::string said = Finish(child->Wait(), false);
    Remember(said);
    repository_ = ctx_.Normalize(said, ctx_.cwd);
  }
  // Remembered fills repository_ as a side effect when it returns true, so the client is asked
  // only when neither memory nor the cache file has the answer.
  if (repository_.empty() && !Remembered()) {
    asked_key_ = DefaultKey();
    std::string said = Call("default");
    Remember(said);
    repository_ = ctx_.Normalize(said, ctx_.cwd);
  }
  return repository_.empty() ? repository_ : ctx_.Normalize(env_.Absolute(repository_));
}

std::optional<std::string> Teacup::DefaultKey() {
  std::string program = env_.PathTo("teacup");
  if (program.empty()) return std::nullopt;
  std::optional<ProgramStamp> stamp = StampOf(env_.Absolute(program), *ctx_.disk);
  if (!stamp) return std::nullopt;
  // Where the client keeps its state: TEACUP_HOME, else its directory of
  // index caches (~/.teapot).
  std::string home = ctx_.GetEnv("TEACUP_HOME");
  std::string dir = home.empty() ? env_.PathOf("indexcache") : ctx_.Normalize(env_.Absolute(home));
  if (dir.empty()) return std::nullopt;
  std::optional<std::string> state = StateStampOf(dir, *ctx_.disk);
  if (!state) return std::nullopt;
  std::string key = "default\t" + stamp->path + "\t" + std::to_string(stamp->size) + "\t" +
                    std::to_string(stamp->mtime_ns) + "\t" + std::to_string(stamp->inode) + "\t" +
                    ctx_.GetEnv("HOME") + "\t" + home + "\t" + ctx_.GetEnv("SUDO_USER") + "\t" +
                    std::to_string(::getuid()) + "\t" + dir + "\t" + *state;
  // The cache file ends the key at its first line end, so a key with one inside could not be read
  // back whole.
  if (key.find_first_of("\n\r") != std::string::npos) return std::nullopt;
  return key;
}

std::string Teacup::CacheFile() const { return env_.Absolute(env_.AppData({"temp", "teacup-default"})); }

bool Teacup::Remembered() {
  // After Reset the cache file is not read for the rest of this object's life, as ask_again_ is
  // never cleared; Remember still writes answers to it.
  if (ask_again_) return false;
  std::optional<std::string> key = DefaultKey();
  if (!key) return false;
  std::string text;
  try {
    if (!IsFile(*ctx_.disk, CacheFile())) return false;
    text = ReadFile(CacheFile(), *ctx_.disk);
  } catch (const Failure&) {
    // An unreadable cache only costs a question.
    return false;
  }
  size_t end = text.find('\n');
  if (end == std::string::npos || text.compare(0, end, *key) != 0 || end != key->size()) return false;
  std::string answer = text.substr(end + 1);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (answer.empty() || answer.find('\n') != std::string::npos) return false;
  repository_ = ctx_.Normalize(answer, ctx_.cwd);
  return true;
}

void Teacup::Remember(const std::string& answer) {
  std::optional<std::string> asked = std::move(asked_key_);
  // Moving from an optional leaves it engaged, so the reset is what clears the key and keeps it
  // from vouching for a later answer.
  asked_key_.reset();
  if (!asked || answer.empty() || answer.find_first_of("\n\r") != std::string::npos) return;
  // The state the client answered from, unchanged while it answered.
  std::optional<std::string> now = DefaultKey();
  if (!now || *now != *asked) return;
  try {
    WriteFile(WriteScope(env_.AppData(), *ctx_.disk), CacheFile(), *asked + "\n" + answer + "\n");
  } catch (const Failure&) {
    // Next time the client is asked again.
  }
}

std::string Teacup::Default() { return ctx_.Normalize(Call("default"), ctx_.cwd); }

// repository_ keeps its old value after the change, so call Reset before relying on Repository
// again.
std::string Teacup::Default(const std::string& teapot) {
  Call("default", {teapot});
  return ctx_.Normalize(teapot, ctx_.cwd);
}

std::string Teacup::GetKit(const std::string& name, const std::string& version, const std::string& platform) {
  ctx_.out << "Retrieving basekit " << name << " " << version << " " << platform << " from teapot\n";
  return Call("get", {"--is", "application", "--output", env_.AppData({"basekits"}), name, version, platform});
}

std::string Teacup::Install(const std::string& pkg, const std::string& ver) { return Call("install", {pkg, ver}); }

std::string Teacup::InstallFile(const std::string& pkgfile) { return Call("install", {pkgfile}); }

std::string Teacup::Link(const Words& args) { return Call("link", args); }

Table Teacup::ParseListing(const std::string& csv) {
  Table records;
  Words lines = Split(csv, '\n');
  if (lines.size() < 2) return records;
  Words columns = Split(lines[0], ',');
  for (size_t i = 1; i < lines.size(); ++i) {
    Words fields = Split(lines[i], ',');
    Row row;
    // With four columns, "1.0,tcl,a" leaves the fourth as "", and a blank line becomes a record of
    // empty values. Fields beyond the header go under the empty key.
    for (size_t c = 0; c < columns.size(); ++c) row.Set(columns[c], c < fields.size() ? fields[c] : "");
    for (size_t f = columns.size(); f < fields.size(); ++f) row.Set("", fields[f]);
    records.push_back(std::move(row));
  }
  return records;
}

Table Teacup::List(const Words& args) {
  Words words = {"--as", "csv"};
  words.insert(words.end(), args.begin(), args.end());
  return ParseListing(Call("list", words));
}

Table Teacup::Matching(const std::string& pkg, const std::string& ver) {
  Table found;
  for (const Row& row : List({"--at-default", "--is", "package", pkg})) {
    if (Column(row, "name") == pkg && ctx_.tcl.VSatisfies(Column(row, "version"), ver)) found.push_back(row);
  }
  return found;
}

bool Teacup::Installed(const std::string& pkg, const std::string& ver) {
  for (const Row& row : List({"--at-default", "--is", "package", pkg})) {
    // Stops at the first match, so rows after it are not checked, whereas Matching goes through
    // the whole listing and fails on a bad version further down.
    if (Column(row, "name") == pkg && ctx_.tcl.VSatisfies(Column(row, "version"), ver)) return true;
  }
  return false;
}

void Teacup::Remove(const std::string& pkg, const std::string& ver) {
  if (ver.empty()) {
    Execute({"remove", "--is", "package", pkg}, true);
    return;
  }
  // The listing is complete before the first removal. A failure in one removal leaves the versions
  // after it in place.
  for (const Row& row : Matching(pkg, ver)) {
    Execute({"remove", "--is", "package", pkg, row.Get("version")}, true);
    ctx_.out << "\n";
  }
}

Words Teacup::Repos() {
  Words repos = {Repository()};
  std::string tclsh = env_.PathTo("tclsh", true);
  for (const auto& line : Split(Call("link", {"info", tclsh}), '\n')) {
    // The prefix with its blank is 11 characters, so "Repository /r/b/../other" leaves
    // "/r/b/../other", which becomes "/r/other". Ladd skips a path already in the list, such as
    // the default repository.
    if (StartsWith(line, "Repository ")) Ladd(repos, {ctx_.Normalize(line.substr(11), ctx_.cwd)});
  }
  return repos;
}

}  // namespace wendle
