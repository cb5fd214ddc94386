// Messages of the server process (ES_SERVER).
#pragma once

#include "support/errorid.h"

struct MsgServer {
  // Start-up.
  static const ErrorId Usage;             // "Usage: kxd -h for usage."
  static const ErrorId BadRoot;           // root directory invalid
  static const ErrorId ModeUnavailable;   // "%mode% is not available in this build."
  static const ErrorId DbCreate;          // "Vandrell db files in '%root%' ..."
  static const ErrorId Starting;          // "Vandrell Server starting %date% ..."
  static const ErrorId StartingBanner;    // "Vandrell Server starting..." (stdout)
  static const ErrorId StoppedBanner;     // "Vandrell Server stopped..." (stdout)
  static const ErrorId VersionBanner;     // kxd -V
  static const ErrorId NoRandomSecret;    // no random bytes for the server's secret
  static const ErrorId NoRandomConnection;  // none for a connection's key
  static const ErrorId Shutdown;          // "Vandrell Server shutdown %date% pid %pid%."

  // Connection service.
  static const ErrorId BadLimit;          // "Bad limit '%limit%' in KXLIMITS..."
  static const ErrorId HandshakeFailed;   // "Handshake failed."
  static const ErrorId ForkFailed;        // "fork() failed; connection refused."
  static const ErrorId TooManyConnections;  // over maxconnections
  static const ErrorId TooManyFromAddress;  // over maxperaddress
  static const ErrorId HandshakeFailuresInARow;
  static const ErrorId ErrorsNotLogged;
  static const ErrorId ExitedOnSignal;    // "Process %pid% exited on a signal %signal%!"
  static const ErrorId ConnectionBroken;  // "Connection from %peerAddress% broken."
  static const ErrorId Operation;         // "Operation: %command%"
  static const ErrorId DateLine;          // "Date %date%:"
  static const ErrorId Text;              // "%text%" (log lines)

  // Dispatch and common set-up.
  static const ErrorId UnknownCommand;
  static const ErrorId IllegalUsage;
  static const ErrorId RemoteUser;
  static const ErrorId RemoteOnly;
  static const ErrorId UnicodeServer;
  static const ErrorId UnicodeClient;
  static const ErrorId BadUserOrClient;
  static const ErrorId PasswordMustBeSet;
  static const ErrorId PasswordReset;
  static const ErrorId ClientTooOld;
  static const ErrorId LoggedOut;
  static const ErrorId SessionExpired;
  static const ErrorId PasswordNotAllowed;
  static const ErrorId BadPassword;
  static const ErrorId AuthServerFailed;
  static const ErrorId ClientAborted;
  static const ErrorId RenameHelp;
  static const ErrorId NoHelp;  // No help for '%topic%'; 'kx help' lists the commands.
  static const ErrorId TicketsUpgrade;
  static const ErrorId NotImplemented;    // "%command% is not implemented yet."
  static const ErrorId NoDatabase;        // database environment missing
  static const ErrorId NulInArgument;     // a NUL byte in an argument or caller variable

  // Command output.
  static const ErrorId AuthFailedLog;   // a failed password or ticket check
  static const ErrorId AuthRefusedLog;  // an answer refused unchecked
  static const ErrorId InfoLine;          // "%name%: %value%"
};
