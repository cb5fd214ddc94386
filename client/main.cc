// kx: the command-line client.  Parses the global options, reads the
// settings (kxsettings.h), then runs one command on the server.  The texts
// about kx itself (its options and environment) are printed here, without
// a server; help about commands comes from the server ("user-help").
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "clientauth.h"
#include "kxclient.h"
#include "kxsettings.h"
#include "localfile.h"
#include "msgclient.h"
#include "net/netendpoint.h"
#include "support/debug.h"
#include "sys/identity.h"
#include "sys/localpath.h"
#include "sys/serverproc.h"

namespace {

// Printed locally, without a server, for --help, a lone -h or -?, and "kx help usage" or "kx help
// options".
const char kUsage[] =
    "Usage: kx [options] command [args ...]\n"
    "\n"
    "Options (each overrides its environment variable and .kxconfig):\n"
    "  -p port      server port, host:port or rsh:command ($KXPORT, default 1666)\n"
    "  -u user      user name ($KXUSER, else $USER, else your login name)\n"
    "  -c client    client workspace name ($KXCLIENT, else the host name)\n"
    "  -P password  password or ticket ($KXPASSWD)\n"
    "  -H host      host name sent to the server (default: this host)\n"
    "  -d dir       working directory and default client root (default: .)\n"
    "  -Z tag       tagged output: each record prints as one 'name value' line\n"
    "               per field, records separated by an empty line\n"
    "  -v level     debug levels, as name=N or N (repeatable)\n"
    "  -h, --help   this help\n"
    "  -V, --version  print the version of kx\n"
    "\n"
    "Forms are edited with $KXEDITOR, else $EDITOR, else vi.  Command flags\n"
    "such as -o (print a form) and -i (read a form from standard input) go\n"
    "to the server unchanged.\n"
    "\n"
    "  kx help                the commands, one line each\n"
    "  kx help COMMAND        what a command does, its usage and flags\n"
    "  kx help environment    the KX* variables and the .kxconfig file\n"
    "\n"
    "The client root is the working directory unless the server names the\n"
    "client's root; kx takes a root the server names only when it holds the\n"
    "working directory (run kx inside the workspace), is neither / nor\n"
    "holds your home directory, and either the working directory is the\n"
    "root or at most 2 directories below it, or the .kxconfig kx reads lies\n"
    "in the root itself (put one there to work deeper in the workspace).\n"
    "kx refuses to write, delete, change or send any file outside the root,\n"
    "and makes no symbolic link that leads out of it: a link's target may\n"
    "begin with \"..\" components, climbing no higher than the root from\n"
    "the directory the link is in, and then only names further down.\n"
    "The exit status is 1 when\n"
    "the command failed or reported an error, 0 otherwise: per-file notices\n"
    "such as \"file(s) not opened\" or \"no such file(s)\" are warnings and\n"
    "leave it at 0.\n"
    "\n"
    "Login tickets are kept in $KXTICKETS (default ~/.kxtickets); 'kx tickets'\n"
    "lists them.  Password challenges weaker than this client accepts are\n"
    "refused unless KXAUTHLEGACY=1.\n";

// Printed locally only for exactly "kx help environment"; every other help request goes to the
// server.
const char kEnvironment[] =
    "Environment variables of kx (a command-line flag overrides each):\n"
    "\n"
    "  KXPORT     the server: port, host:port or rsh:command (default 1666)\n"
    "  KXUSER     your user name (else $USER, else the login name of your\n"
    "             user id)\n"
    "  KXCLIENT   the client workspace to work in (else the host name)\n"
    "  KXPASSWD   your password (or a ticket printed by 'login -p'), when the\n"
    "             server asks for one\n"
    "  KXTICKETS  the file of login tickets (default ~/.kxtickets)\n"
    "  KXAUTHLEGACY  1 lets kx answer password challenges weaker than it\n"
    "             normally accepts (older servers)\n"
    "  KXEDITOR   the editor for forms (else $EDITOR, else vi).  Without a\n"
    "             terminal kx starts no editor unless KXEDITOR is set: use\n"
    "             -o to print a form and -i to read it from standard input\n"
    "  KXTIMEOUT  seconds to wait for the server to say anything before\n"
    "             giving up (default 600; 0 waits for ever)\n"
    "  KXCONFIG   the name of the configuration file (default .kxconfig)\n"
    "  KXMAXRESULTS, KXMAXSCANROWS, KXMAXLOCKTIME\n"
    "             this command's own MaxResults, MaxScanRows and MaxLockTime\n"
    "             (milliseconds), in place of the limits of your groups (a\n"
    "             higher one only with super rights); 0 or unset keeps the\n"
    "             groups' limits (see 'kx help maxresults')\n"
    "\n"
    "Configuration file: kx looks for .kxconfig (or $KXCONFIG) in the working\n"
    "directory and then in each directory above it, and reads the first one\n"
    "it finds.  Each line sets one variable for that workspace, over the\n"
    "environment:\n"
    "\n"
    "    KXPORT=127.0.0.1:1666\n"
    "    KXCLIENT=alice-ws\n"
    "\n"
    "Lines beginning with '#' and empty lines are skipped; only KX* names\n"
    "are taken.\n";

// Printed for --version and a lone -V.
const char kVersion[] =
    "Vandrell - kx, the command-line client of the kxd version-control server\n"
    "The client of the Vandrell server; 'kx help' lists its commands.\n"
    "Rev. kx/1.0.\n";

// The global option values; an empty string means the flag was not given, so the setting falls
// back to the configuration file, the environment or a default.
struct Flags {
  std::string port, user, client, password, host, dir;
  bool tagged = false;
};

// Whether login's flags ("-a -h host -p -s", also run together as "-ap")
// ask for the ticket to be printed.  The server parses them again; this
// only decides where kx writes its prompt and messages.
bool LoginPrints(const std::vector<std::string>& args) {
  // Words that are not flags (or are a lone "-") are skipped; letters are scanned until a 'p' or
  // an 'h'.
  for (size_t k = 0; k < args.size(); k++) {
    const std::string& a = args[k];
    if (a.size() < 2 || a[0] != '-') continue;
    for (size_t j = 1; j < a.size(); j++) {
      if (a[j] == 'p') return true;
      if (a[j] == 'h') {  // takes a value: the rest of the word or the next
        // A trailing 'h' takes the next word as its value, so ["-h", "-p"] names host "-p" and
        // gives false; "-hp" likewise names host "p" because the loop breaks at 'h'.
        if (j + 1 == a.size()) k++;
        break;
      }
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of standard output that goes away (kx ... | head) is a write
  // error to report, not a signal to die of.
  NetIgnoreSigPipe();
  Flags f;
  int i = 1;
  // Options end at the first word that does not start with '-', or at a lone "-" (argv[i][1] is
  // NUL); i is then left on the command.
  for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
    if (!strcmp(argv[i], "--help")) {
      return KxPrintStdout(kUsage);
    }
    if (!strcmp(argv[i], "--version")) {
      return KxPrintStdout(kVersion);
    }
    char flag = argv[i][1];
    // Only the bare letter counts: "-hx" falls through and is refused below because 'h' is no
    // value flag.
    if ((flag == 'h' || flag == '?') && !argv[i][2]) {
      return KxPrintStdout(kUsage);
    }
    if (flag == 'V' && !argv[i][2]) {
      return KxPrintStdout(kVersion);
    }
    // A second '-' is refused unless it was --help or --version, so "--" and "--foo" are both
    // unknown flags.
    if (flag == '-' || !strchr("pucPHdZv", flag)) {
      Error e;
      e.Set(MsgClient::UnknownFlag) << StrBuf(argv[i] + 1);
      e.Set(MsgClient::Usage);
      KxPrintError(e);
      return 1;
    }
    // The value is either glued to the flag ("-pserver:1666") or the next word, which ++i then
    // consumes so it is not read as a flag.
    const char* value = argv[i][2] ? argv[i] + 2 : (i + 1 < argc ? argv[++i] : nullptr);
    if (!value) {
      Error e;
      e.Set(MsgClient::NeedsArgument) << StrRef(&flag, 1);
      KxPrintError(e);
      return 1;
    }
    switch (flag) {
      case 'p': f.port = value; break;
      case 'u': f.user = value; break;
      case 'c': f.client = value; break;
      case 'P': f.password = value; break;
      case 'H': f.host = value; break;
      case 'd': f.dir = value; break;
      case 'Z':
        // Only "tag" is accepted, as "-Ztag" or "-Z tag".
        if (strcmp(value, "tag") != 0) {
          Error e;
          e.Set(MsgClient::UnknownFlag) << StrBuf("Z ") << value;
          KxPrintError(e);
          return 1;
        }
        f.tagged = true;
        break;
      // Applied at once, so several -v flags add up.
      case 'v': DebugLevels::Apply(value); break;
    }
  }
  // Flags with no command after them are a usage error.
  if (i >= argc) {
    Error e;
    e.Set(MsgClient::Usage);
    KxPrintError(e);
    return 1;
  }
  std::string command = argv[i++];
  std::vector<std::string> args(argv + i, argv + argc);
  if (command == "help" && args.size() == 1 && (args[0] == "usage" || args[0] == "options")) {
    return KxPrintStdout(kUsage);
  }
  if (command == "help" && args.size() == 1 && args[0] == "environment") {
    return KxPrintStdout(kEnvironment);
  }
  // Tickets are kept by this client: the list is local.
  if (command == "tickets") return ListTickets();
  // Passwords given to passwd stay here; the server asks for them through
  // the password exchange, never as arguments.
  std::string oldPassword, newPassword;
  // "-O" and "-P" are taken out, separate or glued: ["-Oold", "-P", "new", "x"] gives old "old",
  // new "new" and leaves ["x"]; a trailing "-O" with no value stays in the arguments.
  if (command == "passwd" || command == "password") {
    std::vector<std::string> rest;
    for (size_t k = 0; k < args.size(); k++) {
      const std::string& a = args[k];
      if ((a == "-O" || a == "-P") && k + 1 < args.size()) {
        (a == "-O" ? oldPassword : newPassword) = args[++k];
      } else if (a.size() > 2 && (a.compare(0, 2, "-O") == 0 || a.compare(0, 2, "-P") == 0)) {
        (a[1] == 'O' ? oldPassword : newPassword) = a.substr(2);
      } else {
        rest.push_back(a);
      }
    }
    args = rest;
    // Both spellings reach the server as "passwd".
    command = "passwd";
  }

  // jobspec (and spec) take one argument, the form type, which the server
  // requires: the job form's when none is given.
  if (command == "jobspec" || command == "spec") {
    bool named = false;
    // Any word that is not a flag (a lone "-" included) counts as the form type; "jobspec -o"
    // becomes ["-o", "job"].
    for (const std::string& a : args) named = named || a.size() < 2 || a[0] != '-';
    if (!named) args.push_back("job");
  }

  // The working directory as the shell names it ($PWD, with -d taken
  // from there) when that is where kx runs, so that a root written
  // through a symbolic link holds it; else as the system resolves it.
  StrBuf cwdBuf;
  std::string cwdText;
  {
    Error e;
    const char* shellPwd = getenv("PWD");
    std::string named = shellPwd ? shellPwd : "";
    // An absolute -d is used as written; a relative one is joined to $PWD, and with no $PWD the
    // name is left empty so the physical directory is used.
    if (!f.dir.empty()) named = f.dir[0] == '/' ? f.dir : named.empty() ? "" : named + "/" + f.dir;
    // The change of directory comes first so that getcwd answers for -d; either failing ends kx
    // with status 1.
    if (!f.dir.empty()) SysChdir(StrRef(f.dir.data(), (int)f.dir.size()), &e);
    if (!e.Test()) SysGetCwd(&cwdBuf, &e);
    if (e.Test()) {
      KxPrintError(e);
      return 1;
    }
    // The shell's name wins only when it resolves to the same place as getcwd's answer.
    cwdText = ChooseCwd(cwdBuf.Text(), named);
  }
  const char* cwd = cwdText.c_str();

  KxConfig config;
  Error ce;
  // Warnings are printed and kx carries on; a failure (severity E_FAILED or worse) stops it.
  config.Load(cwd, &ce);
  if (ce.IsSet()) {
    KxPrintError(ce);
    if (ce.GetSeverity() >= E_FAILED) return 1;
  }

  ClientSettings s;
  s.cwd = cwd;
  // The directory holding the file read, e.g. "/w/.kxconfig" gives "/w"; empty when no file was
  // found.
  if (!config.Path().empty()) s.configDir = config.Path().substr(0, config.Path().rfind('/'));
  s.tagged = f.tagged;
  // Precedence: -p, then the file or the environment through Get, then "1666".
  s.port = !f.port.empty() ? f.port : !config.Get("KXPORT").empty() ? config.Get("KXPORT") : "1666";
  s.host = !f.host.empty() ? f.host : SysHostName().Text();
  s.user = f.user;
  if (s.user.empty()) s.user = config.Get("KXUSER");
  if (s.user.empty()) {
    const char* u = getenv("USER");
    // An empty $USER counts as unset.
    s.user = u && *u ? u : SysLoginName().Text();
  }
  s.client = f.client;
  if (s.client.empty()) s.client = config.Get("KXCLIENT");
  if (s.client.empty()) s.client = SysHostName().Text();
  // Empty when neither -P nor KXPASSWD is set.
  s.password = !f.password.empty() ? f.password : config.Get("KXPASSWD");
  // Only the exact text "1" turns it on.
  s.legacyAuth = config.Get("KXAUTHLEGACY") == "1";
  s.command = command;
  // Decides where the prompt and messages go when login prints its ticket.
  s.dataOnly = command == "login" && LoginPrints(args);
  s.oldPassword = oldPassword;
  s.newPassword = newPassword;
  if (const char* home = getenv("HOME")) s.home = home;
  s.editor = config.Get("KXEDITOR");
  // True only for KXEDITOR; a choice from $EDITOR or the "vi" default does not count as chosen.
  s.editorChosen = !s.editor.empty();
  if (s.editor.empty()) {
    const char* ed = getenv("EDITOR");
    s.editor = ed && *ed ? ed : "vi";
  }
  std::string timeout = config.Get("KXTIMEOUT");
  if (!timeout.empty()) {
    char* end = nullptr;
    long t = strtol(timeout.c_str(), &end, 10);
    // The whole text must be a number from 0 to 365 days in seconds (31536000); "30s" stops at 's'
    // and is refused; unset leaves s.timeout as ClientSettings starts it.
    if (*end || t < 0 || t > 86400 * 365) {
      Error e;
      e.Set(MsgClient::BadTimeout) << timeout.c_str();
      KxPrintError(e);
      return 1;
    }
    s.timeout = (int)t;
  }

  // The command's own limits: decimal numbers, passed on as given.
  struct {
    const char* name;
    std::string* to;
  } limits[] = {{"KXMAXRESULTS", &s.maxResults},
                {"KXMAXSCANROWS", &s.maxScanRows},
                {"KXMAXLOCKTIME", &s.maxLockTime}};
  for (auto& l : limits) {
    std::string v = config.Get(l.name);
    // At most ten decimal digits, empty allowed; "2147483648" has ten digits but exceeds
    // 0x7fffffff and is refused; an empty value is passed on empty.
    bool ok = v.size() <= 10;
    for (char c : v) ok = ok && c >= '0' && c <= '9';
    if (!ok || (!v.empty() && strtoll(v.c_str(), nullptr, 10) > 0x7fffffff)) {
      Error e;
      e.Set(MsgClient::BadLimit) << l.name << v.c_str();
      KxPrintError(e);
      return 1;
    }
    *l.to = v;
  }

  // The hub carries the client-control table and the client's own functions before the command
  // runs; the exit status is what Run returns.
  RpcHub hub;
  hub.Register(RpcTables::ClientControlTable());
  hub.Register(ClientFunctions());
  KxClient client(&hub, s);
  return client.Run(command, args);
}
