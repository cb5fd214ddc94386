// kx: the command-line client.  Parses the global options and the
// environment, then runs one command on the server.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kxclient.h"
#include "msgclient.h"
#include "support/debug.h"

namespace {

const char kHelp[] =
    "Usage: kx [options] command [args ...]\n"
    "\n"
    "Options (each overrides its environment variable):\n"
    "  -p port      server port, host:port or rsh:command ($KXPORT, default 1666)\n"
    "  -u user      user name ($KXUSER, else $USER)\n"
    "  -c client    client workspace name ($KXCLIENT, else the host name)\n"
    "  -P password  password ($KXPASSWD)\n"
    "  -H host      host name sent to the server (default: this host)\n"
    "  -d dir       working directory and default client root (default: .)\n"
    "  -Z tag       tagged output: each record prints as one 'name value' line\n"
    "               per field, records separated by an empty line\n"
    "  -v level     debug levels, as name=N or N (repeatable)\n"
    "  -h           this help\n"
    "\n"
    "Forms are edited with $KXEDITOR, else $EDITOR, else vi.  Command flags\n"
    "such as -o (print a form) and -i (read a form from standard input) go\n"
    "to the server unchanged.\n"
    "\n"
    "The client root is the working directory unless the server names the\n"
    "client's root; kx refuses to write, delete, change or send any file\n"
    "outside it.\n"
    "\n"
    "'kx help' prints this text; 'kx help topic' asks the server.\n"
    "The exit status is 0 when the command succeeded, 1 when it failed.\n";

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v && *v ? v : "";
}

void PrintError(const Error& e) {
  StrBuf t;
  e.Fmt(&t, EF_NEWLINE);
  fputs(t.Text(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  ClientSettings s;
  s.port = Env("KXPORT").empty() ? "1666" : Env("KXPORT");
  s.user = !Env("KXUSER").empty() ? Env("KXUSER") : Env("USER");
  char host[256] = "";
  gethostname(host, sizeof(host) - 1);
  s.host = host;
  s.client = !Env("KXCLIENT").empty() ? Env("KXCLIENT") : s.host;
  s.password = Env("KXPASSWD");
  s.editor = !Env("KXEDITOR").empty() ? Env("KXEDITOR") : !Env("EDITOR").empty() ? Env("EDITOR") : "vi";

  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
    char flag = argv[i][1];
    if (flag == 'h' || flag == '?') {
      fputs(kHelp, stdout);
      return 0;
    }
    if (!strchr("pucPHdZv", flag)) {
      Error e;
      e.Set(MsgClient::UnknownFlag) << StrRef(argv[i] + 1, 1);
      e.Set(MsgClient::Usage);
      PrintError(e);
      return 1;
    }
    const char* value = argv[i][2] ? argv[i] + 2 : (i + 1 < argc ? argv[++i] : nullptr);
    if (!value) {
      Error e;
      e.Set(MsgClient::NeedsArgument) << StrRef(&flag, 1);
      PrintError(e);
      return 1;
    }
    switch (flag) {
      case 'p': s.port = value; break;
      case 'u': s.user = value; break;
      case 'c': s.client = value; break;
      case 'P': s.password = value; break;
      case 'H': s.host = value; break;
      case 'd': s.cwd = value; break;
      case 'Z':
        if (strcmp(value, "tag") != 0) {
          Error e;
          e.Set(MsgClient::UnknownFlag) << StrBuf("Z ") << value;
          PrintError(e);
          return 1;
        }
        s.tagged = true;
        break;
      case 'v': DebugLevels::Apply(value); break;
    }
  }
  if (i >= argc) {
    Error e;
    e.Set(MsgClient::Usage);
    PrintError(e);
    return 1;
  }
  std::string command = argv[i++];
  std::vector<std::string> args(argv + i, argv + argc);
  if (command == "help" && args.empty()) {
    fputs(kHelp, stdout);
    return 0;
  }

  if (!s.cwd.empty() && chdir(s.cwd.c_str()) != 0) {
    Error e;
    e.Sys("chdir", s.cwd.c_str());
    PrintError(e);
    return 1;
  }
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof(cwd))) {
    Error e;
    e.Sys("getcwd", ".");
    PrintError(e);
    return 1;
  }
  s.cwd = cwd;

  RpcHub hub;
  hub.Register(ClientFunctions());
  KxClient client(&hub, s);
  return client.Run(command, args);
}
