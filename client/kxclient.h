// KxClient: the kx side of one connection.  It sends one command to the
// server and then runs the client functions the server calls until the
// server releases the connection.  It is the Rpc, so handlers read the
// server's variables from it and set their answers on it.
//
// Output: info messages and output data go to standard output; warnings
// and errors to standard error.  With dataOnly (login -p) info messages
// and password prompts go to standard error too.  Any error of severity "failed" or worse,
// a refused file request or a lost connection makes Run return 1.
//
// Workspace root: the directory kx runs in (-d dir overrides it), unless
// the server names the client's root in a "clientRoot" variable (from the
// client form).  A root the server names is taken only when it contains
// that directory, is neither "/" nor holds the user's home directory, and
// is at most WorkspacePaths::kRootLevels directories above it or holds
// the configuration file kx read.  Every
// file the server asks to write, delete, change, read or send must lie
// under the root, reached through no symbolic link that leaves it; a
// symbolic link the server asks for must point inside it.  Others are
// refused with an error.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "localfile.h"
#include "rpc/rpc.h"
#include "sys/filesys.h"

struct ClientSettings {
  std::string port = "1666";
  std::string user;
  std::string client;
  std::string password;
  std::string host;
  std::string cwd;
  std::string editor;
  std::string home;  // $HOME: never accepted as a root the server names
  // The directory of the configuration file kx read ("" when none): a
  // root the server names there is confirmed however deep kx runs below.
  std::string configDir;
  bool tagged = false;
  bool editorChosen = false;  // KXEDITOR was set
  int timeout = 600;          // seconds without a word from the server; 0 none
  std::string command;       // the command being run
  // Standard output holds only the data the command prints (login -p: the
  // ticket, for KXPASSWD=$(kx login -p)); prompts and messages go to
  // standard error.
  bool dataOnly = false;
  std::string oldPassword;   // passwd -O
  std::string newPassword;   // passwd -P
  bool legacyAuth = false;   // KXAUTHLEGACY=1: weaker challenges answered
  // The command's own limits, sent as "maxResults", "maxScanRows" and
  // "maxLockTime" (KXMAXRESULTS, KXMAXSCANROWS, KXMAXLOCKTIME); each
  // replaces the limit of the user's groups; empty: not sent.
  std::string maxResults, maxScanRows, maxLockTime;
};

// One file being written by client-OpenFile / WriteFile / CloseFile: a
// temporary beside the target (removed unless it is renamed into place).
struct OpenTransfer {
  std::string target;     // final local path
  std::unique_ptr<FileSys> file;
  std::string perms, type;
  long long time = 0;
  bool failed = false;
  std::vector<std::pair<std::string, std::string>> vars;  // of the open call
};

// A diff being received by client-OpenDiff / WriteDiff / CloseDiff.
class KxClient;

// Text the server streams for kx to hold in memory (a diff's depot side,
// a merge's pieces): at most kMaxHeldText bytes per file, so that a server
// cannot make kx take all its memory.  Past it the rest is dropped, the
// file is left alone, and that is reported once.
constexpr size_t kMaxHeldText = (size_t)256 << 20;
struct HeldText {
  size_t bytes = 0;
  bool over = false;
  // Counts data in; false (reported the first time) once over the limit.
  bool Take(KxClient* c, const std::string& path, const StrPtr* data);
};

struct DiffState {
  HeldText held;
  std::string path, clientFile, flags;
  std::string type;  // a client type code: how the workspace file is read
  std::string depotText;
  // Tagged output: the file's record (depotFile, clientFile, path, rev,
  // type: the file type "fileType") with the differences under "diff",
  // instead of the header line.
  bool tagged = false;
  std::string depotFile, wsFile, rev, fileType;
  // A binary file compared without its differences: the server sent the
  // revision's digest instead of its content.
  std::string digest;
};

class KxClient : public Rpc {
 public:
  KxClient(RpcHub* hub, const ClientSettings& s);
  ~KxClient() override;

  static KxClient* Of(Rpc* r) { return static_cast<KxClient*>(r); }

  // Connects, runs `command` with its arguments, returns the exit status.
  int Run(const std::string& command, const std::vector<std::string>& args);

  // Prints an error or message by severity; failures count.
  void Report(const Error& e);
  // Writes to standard output (through the file layer); the first failed
  // write is reported ("Writing standard output failed.") and fails the
  // command, later output is dropped.
  void Out(const char* p, int n);
  void Out(const std::string& s) { Out(s.data(), (int)s.size()); }
  void Fail(const Error& e) { Report(e); }
  // Maps a path variable of the current message into the workspace.
  bool LocalPath(const char* var, std::string* out, Error* e);
  // Copies the current message's variables (except "func", "data" and the
  // names in `skip`) onto the next message.
  void Echo(std::initializer_list<const char*> skip = {});
  void Echo(const std::vector<std::pair<std::string, std::string>>& vars,
            std::initializer_list<const char*> skip = {});
  std::vector<std::pair<std::string, std::string>> SaveVars();
  // Invokes the function named by variable `var` (if the server set one).
  bool CallBack(const char* var);
  std::string Var(const char* name);
  bool Has(const char* name) { return GetVar(name) != nullptr; }

  ClientSettings settings;
  WorkspacePaths paths;
  int failures = 0;
  bool released = false;
  std::map<std::string, OpenTransfer> transfers;
  std::string lastHandle;
  std::string command;  // the command being run, as the user named it
  std::unique_ptr<DiffState> diff;
  // The changelist a submit works on, once the server has named it (a
  // number only; anything else is ignored); empty before.
  std::string submitChange;
  void NoteSubmitChange(const StrPtr& number);

  // Progress of a sync or a submit on a terminal (standard output only):
  // totals the server announced with the first file, and what moved so
  // far.  bytes 0: the total size is not known (submit).
  struct Progress {
    bool on = false;
    const char* what = "sync";
    long long files = 0, bytes = 0, doneFiles = 0, doneBytes = 0;
    long long lastShown = 0;  // milliseconds
    void Start(const char* what, long long files, long long bytes);
    // The line to show now (rewriting the last one), or "" when none is
    // due: at most five a second, and the final one.
    std::string Line(bool final);
  } progress;
  // The keys of this command's answer to the password challenge.
  unsigned char authKey[32] = {};
  unsigned char ticketKey[32] = {};
  bool haveAuthKey = false, haveTicketKey = false;
  std::string authAm;

 private:
  bool stdoutFailed_ = false;
  // paths' root was found acceptable for this run (it holds the working
  // directory and is neither "/" nor home); judged once per root, since
  // neither the working directory nor home changes while kx runs.
  bool rootAccepted_ = false;
};

// Standard output, the one way there for all of kx: writes all of p
// through the file layer (a short write is completed).  False, with e
// set ("Writing standard output failed." over the system's reason), when
// a write fails (a closed pipe, a full disk).
bool KxWriteStdout(const char* p, int n, Error* e);
// Output without a connection (usage, the local ticket list): text through
// KxWriteStdout, a failure reported on standard error.  Returns the exit
// status: 0, or 1 when the write failed.
int KxPrintStdout(const std::string& text);
// An error or message on standard error (through KxWriteStderr; a failure
// there has nowhere left to be told).
void KxPrintError(const Error& e);
// Standard error through the file layer, as KxWriteStdout: false, with e
// set, when the write fails.
bool KxWriteStderr(const char* p, int n, Error* e);
// Standard input, the one way in for kx, through the file layer.
// KxReadStdinLine: the bytes up to a newline (not kept); false at the end
// of input before any byte, or when the read fails (e set to "Reading
// standard input failed." over the system's reason).  Reads a byte at a
// time, so nothing past the line is taken from the input.
bool KxReadStdinLine(std::string* line, Error* e);
// The rest of standard input; false, with e set, when a read fails.
bool KxReadStdinAll(std::string* data, Error* e);



// The client function table (clientfuncs.cc).
const RpcFunction* ClientFunctions();
