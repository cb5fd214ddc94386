/*
 * Runs a kxd server in a temporary directory and drives the kx and kxd programs against it as
 * child processes. KxdServer owns that directory, which holds the server root, the workspace, the
 * log and the tickets file; Start launches kxd with that root and log, and Kx runs kx in the
 * workspace with the server's port and a default user and client. The free helpers replay journals
 * into fresh roots, dump tables and check consistency, so a test can compare the live server with
 * one rebuilt from its checkpoint and journal.
 */
#include "harness.h"

#include "common/testfile.h"
#include "processes.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// An existing file's mode is replaced with 0644 first, so a read-only file left in the workspace
// can still be overwritten.
void KxdServer::WriteWorkFile(const std::string& path, const std::string& text) {
  MakeDirs(std::filesystem::path(path).parent_path().string());
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::filesystem::permissions(path, std::filesystem::perms(0644),
                                 std::filesystem::perm_options::replace, ec);
    EXPECT_FALSE(ec) << "making " << path << " writable: " << ec.message();
  }
  ::WriteFile(path, text);
}

// The journal text is written into the server's directory under name, then replayed by kxd with
// -jr against Root(); only a zero exit counts as loaded.
bool KxdServer::LoadJournal(const std::string& text, const std::string& name) {
  std::string file = dir_ + "/" + name;
  ::WriteFile(file, text);
  KxResult r = Kxd({"-r", Root(), "-J", "off", "-jr", file});
  EXPECT_EQ(r.status, 0) << "loading " << file << ": " << r.out << r.err;
  return r.status == 0;
}

std::string KxdServer::Script(const std::string& name, const std::string& body) {
  return WriteScript(dir_ + "/" + name, body);
}

namespace {

// `form` with the field `name` holding `lines`: after the name and a tab
// when one value, or as a list of tab-indented lines.  A field spans from
// its name to the next line that begins another field (or a comment); one
// the form lacks is added at its end.
std::string WithField(const std::string& form, const std::string& name,
                      const std::vector<std::string>& lines, bool list) {
  // For example, WithField("Root:\t/a\n\nView:\n\t//x\n", "Root", {"/b"}, false) gives
  // "Root:\t/b\n\nView:\n\t//x\n": the old line and the blank line after it are both swallowed.
  std::string text = name + ":";
  if (list)
    for (const std::string& l : lines) text += "\n\t" + l;
  else
    text += "\t" + (lines.empty() ? std::string() : lines[0]);
  text += "\n\n";
  // A field on the first line has no newline before it; any other field is found as "\nName:", so
  // text merely ending in the name is not matched.
  size_t at = form.compare(0, name.size() + 1, name + ":") == 0 ? 0 : form.find("\n" + name + ":");
  if (at == std::string::npos) return form + (form.empty() || form.back() == '\n' ? "" : "\n") + text;
  // Skips the newline that the search included, so at points at the field name.
  if (at > 0) at++;
  size_t end = form.find('\n', at);
  // Lines that begin with a tab or space, and blank lines, belong to the field; a line starting
  // with anything else, '#' included, ends it.
  while (end != std::string::npos && end + 1 < form.size() &&
         (form[end + 1] == '\t' || form[end + 1] == ' ' || form[end + 1] == '\n'))
    end = form.find('\n', end + 1);
  return form.substr(0, at) + text + (end == std::string::npos ? "" : form.substr(end + 1));
}

}  // namespace

// Starts from the server's proposed client form for this user and directory, then replaces Root,
// each entry of spec.fields as a one-value field, and View as a list. Returns "" when client -o
// fails, which makes MakeWorkspace stop.
std::string KxdServer::WorkspaceForm(const std::map<std::string, std::string>& env,
                                     const std::string& cwd, const WorkspaceSpec& spec) {
  KxResult proposed = Kx({"client", "-o"}, "", env, cwd);
  EXPECT_EQ(proposed.status, 0) << "client -o: " << proposed.out << proposed.err;
  if (proposed.status != 0) return "";
  std::string form = proposed.out;
  if (!spec.root.empty()) form = WithField(form, "Root", {spec.root}, false);
  for (const auto& [name, value] : spec.fields) form = WithField(form, name, {value}, false);
  if (!spec.view.empty()) form = WithField(form, "View", spec.view, true);
  return form;
}

// Saves the form built by WorkspaceForm through client -i; returns true only when the save
// succeeded.
bool KxdServer::MakeWorkspace(const std::map<std::string, std::string>& env,
                              const std::string& cwd, const WorkspaceSpec& spec) {
  std::string form = WorkspaceForm(env, cwd, spec);
  if (form.empty()) return false;
  KxResult saved = Kx({"client", "-i"}, form, env, cwd);
  EXPECT_EQ(saved.status, 0) << "client -i: " << saved.out << saved.err << "\nthe form:\n" << form;
  return saved.status == 0;
}

// Empties path by removing it and making it again, so a replay never sees tables left by an
// earlier one.
void FreshDir(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  EXPECT_FALSE(ec) << "removing " << path << ": " << ec.message();
  std::filesystem::create_directories(path, ec);
  EXPECT_FALSE(ec) << "making " << path << ": " << ec.message();
}

// The files are replayed in the given order into an emptied root; expectedStatus lets a test check
// that a replay fails.
KxResult ReplayInto(const std::string& root, const std::vector<std::string>& files,
                    int expectedStatus) {
  FreshDir(root);
  std::vector<std::string> args = {"-r", root, "-J", "off", "-jr"};
  args.insert(args.end(), files.begin(), files.end());
  KxResult r = Kxd(args);
  EXPECT_EQ(r.status, expectedStatus) << "replay into " << root << ": " << r.out << r.err;
  return r;
}

// kxd -jd writes the dump into a file called name under root, which is read back; "" when the dump
// failed.
std::string DumpOf(const std::string& root, const std::string& name) {
  KxResult r = Kxd({"-r", root, "-jd", name});
  EXPECT_EQ(r.status, 0) << "dump of " << root << ": " << r.out << r.err;
  return r.status == 0 ? ReadFile(root + "/" + name) : "";
}

// Consistent means kxd -xx exits 0, reports no inconsistencies and leaves jnl.fix empty.
void ExpectConsistent(const std::string& root) {
  KxResult xx = Kxd({"-r", root, "-xx"});
  EXPECT_EQ(xx.status, 0) << xx.out << xx.err;
  EXPECT_EQ(xx.out.find("inconsistencies found"), std::string::npos) << xx.out;
  EXPECT_EQ(ReadFile(root + "/jnl.fix"), "") << xx.out;
}

// Needs checkpoint.1 in the root: the tables rebuilt from it plus the journal must dump the same
// as the live ones once markers are removed. Returns the live dump.
std::string ExpectVerifiedAndRebuilt(const KxdServer& server) {
  KxResult xv = Kxd({"-r", server.Root(), "-xv"});
  EXPECT_EQ(xv.status, 0) << xv.out << xv.err;
  EXPECT_EQ(xv.out.find("Problems Summary:"), std::string::npos) << xv.out;
  ExpectConsistent(server.Root());
  std::string live = DumpOf(server.Root());
  std::string fresh = server.Dir() + "/fresh";
  ReplayInto(fresh, {server.Root() + "/checkpoint.1", server.Root() + "/journal"});
  EXPECT_EQ(WithoutMarkers(DumpOf(fresh)), WithoutMarkers(live));
  return live;
}

// dir_ is taken from tmp_, which works only if tmp_ is initialized first, that is, declared before
// dir_.
KxdServer::KxdServer() : dir_(tmp_.path()) {
  MakeDirs(Root());
  MakeDirs(Workspace());
}

KxdServer::~KxdServer() { Stop(); }

std::string KxdServer::PortText() const { return kxd_.PortText(); }

std::string KxdServer::ServerLog() const { return ReadFile(dir_ + "/kxd.log"); }

bool KxdServer::Start(const std::vector<std::string>& extraArgs,
                      const std::map<std::string, std::string>& env) {
  std::vector<std::string> args = {"-r", Root(), "-L", dir_ + "/kxd.log"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // Cleared on every start, so a failure message always belongs to the latest attempt.
  startError_.clear();
  if (kxd_.Start(args, env, dir_ + "/kxd.stderr")) {
    // The child that served the check that the server answers may linger
    // a moment; a test that looks at the server's children sees only its
    // own.
    WaitFor([&] { return ChildrenOf(Pid()).empty(); });
    return true;
  }
  // On failure this keeps both the process error and the server log for the test's report.
  startError_ = kxd_.Error() + "\n" + ServerLog();
  return false;
}

void KxdServer::Stop() { kxd_.Stop(); }

// Defaults first, then the caller's entries overwrite them, so a test can switch user or client
// with a one-entry map; password and editor default to empty.
std::map<std::string, std::string> KxdServer::KxEnv(
    const std::map<std::string, std::string>& env) const {
  std::map<std::string, std::string> all = {
      {"KXPORT", PortText()}, {"KXUSER", "tester"}, {"KXCLIENT", "tester-ws"},
      {"KXPASSWD", ""}, {"KXEDITOR", ""}, {"KXTICKETS", dir_ + "/tickets"}};
  for (auto& [k, v] : env) all[k] = v;
  return all;
}

// An empty cwd means the workspace, so most commands run inside the client root.
KxResult KxdServer::Kx(const std::vector<std::string>& args, const std::string& input,
                       const std::map<std::string, std::string>& env, const std::string& cwd) {
  std::vector<std::string> argv = {KxPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, input, KxEnv(env), cwd.empty() ? Workspace() : cwd);
}

pid_t KxdServer::StartKx(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& cwd,
                         const std::string& inPath) {
  std::vector<std::string> argv = {KxPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return StartProgram(argv, KxEnv(env), cwd.empty() ? Workspace() : cwd, false, inPath);
}

KxResult KxdServer::Run(const std::vector<std::string>& argv, const std::string& input,
                        const std::map<std::string, std::string>& env, const std::string& cwd,
                        int timeoutSeconds) {
  // Only a run of the kxd binary itself is marked as a server run for RunProgram.
  bool asServer = !argv.empty() && argv[0] == KxdPath();
  return RunProgram(argv, input, env, cwd, timeoutSeconds, asServer);
}

// For example "Change 12 submitted." gives 12, and "... change 7 and submitted." drops " and" and
// gives 7; no " submitted." or no digits right before it gives 0.
long SubmittedChange(const std::string& out) {
  size_t at = out.rfind(" submitted.");
  if (at == std::string::npos) return 0;
  if (at >= 4 && out.compare(at - 4, 4, " and") == 0) at -= 4;
  size_t end = at;
  while (at > 0 && isdigit((unsigned char)out[at - 1])) at--;
  return at < end ? std::atol(out.substr(at, end - at).c_str()) : 0;
}
