// The command table: every function a client may call on this server, with
// what the front end needs to run it.
//
//   commands   "user-..." names: option string, argument-count bits
//              (FlagArgCount), set-up mode (DmSetupMode) and usage message
//   call-backs "dm-...", "server-...", "lbr-..." and "rmt-..." functions a
//              client or another server calls while a command runs: no
//              flag parsing, no set-up; "protected" ones must carry the
//              "func2" digest the server sent with the request
//   requests   "rmt-..." functions another server sends on a connection of
//              its own: not call-backs of a command (nothing issued them),
//              each runs the common set-up itself and answers in one step
//
// Several names may share one handler, which tells them apart by "func".
// A command whose logic is not built yet has the handler RhNotYet, which
// answers "%command% is not implemented yet.".
#pragma once

#include "dm/dmcommand.h"
#include "rpc/rpchub.h"

struct RhCommandDef {
  const char* name;
  DmHandler handler;
  const char* options;  // nullptr for call-backs
  int counts;
  DmSetupMode mode;
  const ErrorId* usage;
  bool isProtected;     // call-backs only
  bool isRequest = false;  // a stand-alone request of another server
  // Commands whose arguments may be left out only with one of these flags
  // (revert: -a or -c): with neither, the missing-argument complaint and
  // the usage message, as for a count the bits refuse.
  const char* argsUnless = nullptr;
};

// Looks a function name up among commands and call-backs.
const RhCommandDef* FindCommandDef(const StrPtr& name);

// The function tables, in the order the server registers them.
const RpcFunction* CommandFunctions();   // commands and call-backs
const RpcFunction* HandlerFunctions();   // errorHandler, funcHandler, crypto, protocol
const RpcFunction* ArchiveFunctions();   // lbr-...
const RpcFunction* RemoteFunctions();    // rmt-...
const RpcFunction* ForwardFunctions();   // account commands to the auth server

// Handlers shared by table rows.
void RhNotYet(DmCommand* cmd, Error* e);
void RhAbortCommand(DmCommand* cmd, Error* e);
void RhRename(DmCommand* cmd, Error* e);
void RhTickets(DmCommand* cmd, Error* e);

// Every command and call-back, for tests (ends with a null name).
const RhCommandDef* AllCommandDefs();
