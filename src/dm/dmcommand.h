// DmCommand: what a command's front end sees of the connection it runs on,
// and the one handler signature every command and call-back uses:
//
//   void DmCmdFoo(DmCommand* cmd, Error* e);
//
// The server's dispatcher has already parsed the command's flags against
// its option string and argument-count bits (cmd->Flags()) and, unless the
// command's table row says otherwise, run the common set-up (caller
// variables, user and client checks, limits, authentication).  The handler
// does the work, sends its output with cmd->Send() and leaves any failure
// in e; the dispatcher then ends the command (reports e to the client, logs
// the end of the command and releases the client).
//
// Call-backs (dm-..., server-... functions the client calls while a
// command runs) use the same signature; they get no flag parsing and no
// set-up.  Protected call-backs have their "func2" digest verified by the
// dispatcher before the handler runs.
//
// This header is an interface only (no code to link), so front ends in any
// dm/ directory may include it.  To add a command: write the handler in its
// own file, declare it in that directory's header, and put it in the row of
// the command table (server/cmdtable.cc) in place of the "not implemented
// yet" handler.
#pragma once

#include <memory>

#include "policy/cmdlimits.h"
#include "support/error.h"
#include "support/flagset.h"
#include "support/strbuf.h"

class HandleTable;
class Rpc;
struct PolicyMaps;
class PolicyProtections;

// Set-up modes of the command table.
enum DmSetupMode {
  DM_SETUP_BYCOMMAND = -2,  // the front end calls SetUp() with a mode it
                            // computes from its flags
  DM_SETUP_NONE = -1,       // no common set-up
  DM_SETUP_ORDINARY = 0,
  DM_SETUP_CLIENT = 1,      // works on the client workspace, which must be valid
  DM_SETUP_RELAXED = 2,     // user checks relaxed
};

// How the common set-up authenticates the caller.
enum DmAuthMode {
  DM_AUTH_NORMAL = 0,  // the ordinary checks (password or ticket)
  DM_AUTH_LOGIN = 1,   // a password proof is required and accepted at every
                       // security level; tickets do not count (login)
  DM_AUTH_PASSWD = 2,  // as LOGIN, and a password lacking the strong mark
                       // may still be proved (changing one's own password)
};

// What the set-up's exchange established, for the account commands.
struct DmAuthResult {
  bool byPassword = false;   // a password proof was verified
  bool byTicket = false;     // a ticket proof was verified
  bool hadPassword = false;  // the user has a password
  unsigned char key[32] = {};       // the client key the proof carried
  StrBuf am;                        // the authentication message (challenge)
  unsigned char ticketKey[32] = {};  // StoredKey of the matched ticket
  long long ticketRemaining = 0;     // seconds; see DmTicket::Remaining
  // The password an auth-check trigger accepted, kept only when the
  // command changes it (passwd's auth-set trigger gets the old one).
  StrBuf password;
};

// The caller of one command, built fresh by the common set-up.  It is the
// command's database keep-alive (PolicyCommandLimits): limits 0 are none;
// the groups' highest values, overridden by the client's non-zero
// maxResults / maxScanRows / maxLockTime.  Commands that gather result
// rows report them with Check(DKA_RETURNED, rows, e).
struct DmCaller : public PolicyCommandLimits {
  StrBuf user;
  StrBuf client;
  StrBuf host;
  StrBuf cwd;
  StrBuf os;
  StrBuf func;
  DmSetupMode mode = DM_SETUP_ORDINARY;
  bool tagged = false;    // tagged output requested
  bool unicode = false;   // the client runs in Unicode mode
  // Lifetime of a ticket issued to the caller, seconds (0: no expiry).
  int timeout = 0;
  // The caller's address as protections and tickets see it (no port).
  StrBuf address;
  // Protections, set by the set-up: the caller's applicable lines, the
  // rights the command asked for and the maps of those rights.  Null when
  // no set-up ran (then nothing is restricted).
  std::shared_ptr<const PolicyProtections> protections;
  int rights = 0;
  std::shared_ptr<const PolicyMaps> maps;
};

class DmCommand {
 public:
  virtual ~DmCommand() = default;

  // The connection: variables and arguments of the current message, and
  // the means of calling client functions (Invoke...).
  virtual Rpc* GetRpc() = 0;
  // The parsed flags and the arguments after them.
  virtual const FlagSet& Flags() = 0;
  // The usage message of the command running on this connection (its
  // command table row), for a handler that finds its arguments wrong
  // where the count bits could not tell; null before any command.
  virtual const ErrorId* Usage() { return nullptr; }
  virtual DmCaller& Caller() = 0;

  // Runs the common set-up in the given mode (for DM_SETUP_BYCOMMAND rows).
  virtual void SetUp(DmSetupMode mode, Error* e) = 0;
  // The same with an authentication mode other than the ordinary one.
  virtual void SetUpAuth(DmSetupMode mode, DmAuthMode, Error* e) { SetUp(mode, e); }
  // The outcome of the set-up's authentication (null when none ran).
  virtual const DmAuthResult* AuthResult() { return nullptr; }
  // Whether the caller has proved on this connection that he is the user
  // he names (a password or ticket checked by a set-up).
  virtual bool CallerProved() { return false; }
  // The caller's address as tickets are bound to it (no port).
  virtual StrBuf CallerAddress() { return StrBuf(PeerAddress()); }

  // Protections.  The set-up has already refused a caller without the
  // rights the command asks for (policy/cmdrights.h); CommandMaps are the
  // access and list maps of those rights (null when the command asks for
  // none), to restrict every file the command touches.  CallerRights
  // builds the maps for other rights (integrate's sources, submit's
  // steps); false with the refusal in e.  CallerHas tells whether some
  // applicable line grants every one of bits (super-only operations).
  virtual const PolicyMaps* CommandMaps() { return nullptr; }
  virtual bool CallerRights(int, PolicyMaps*, Error*) { return true; }
  virtual bool CallerHas(int) { return true; }

  // Sends msg to the client in the form its protocol level understands
  // (info severity is ordinary output), then clears it.
  virtual void Send(Error* msg) = 0;

  // Sets "func2" (and "state" when state >= 0) on the message being built,
  // so that the client may later call the protected call-back `func` on
  // this connection.
  virtual void ProtectCallBack(const char* func, int state) = 0;

  // The command continues in a call-back the client will make (for
  // example after a form is sent for editing): the dispatcher does not end
  // the command when the handler returns; the call-back's handler does.
  virtual void AwaitCallBack() = 0;

  // Records in the audit log (when one is configured) that a file revision
  // went to or was read for the client.  Action codes: 0 branch,
  // 1 annotate, 2 diff, 4 deliver, 6 merge, 7 print, 10 revert, 11 resolve,
  // 15 sync; other codes record nothing.  rev 0 is written "#none".
  virtual void Audit(int action, const StrPtr& depotPath, int rev) = 0;

  // The connection's handle table: state a command leaves for its later
  // call-backs (LastChance objects), destroyed with the connection.
  virtual HandleTable* Handles() { return nullptr; }

  // Facts about the server and the connection.
  virtual StrBuf ServerAddress() = 0;         // the address the client reached
  // The address the server listens on, as configured (port text).
  virtual StrBuf ListenAddress() { return StrBuf(); }
  virtual StrBuf ServerVersion() = 0;         // version string and build date
  virtual const StrPtr& ServerRoot() = 0;     // as configured
  virtual const StrPtr& PeerAddress() = 0;    // client address (or "proxy-...")
  virtual const StrPtr& ClientProgram() = 0;  // "unknown" when not told
  virtual const StrPtr& ClientVersion() = 0;
  virtual int ClientProtocol() = 0;           // the client's "client" level
  virtual int ApiLevel() = 0;
  virtual bool Tagged() = 0;                  // tagged output on
  virtual int SecurityLevel() = 0;
  virtual bool UnicodeServer() = 0;
};

typedef void (*DmHandler)(DmCommand* cmd, Error* e);
