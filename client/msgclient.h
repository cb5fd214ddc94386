// Messages of the kx client (ES_RPC codes 600-799).
#pragma once

#include "support/errorid.h"

struct MsgClient {
  static const ErrorId Usage;
  static const ErrorId NeedsArgument;
  static const ErrorId UnknownFlag;
  static const ErrorId UnknownFunction;
  static const ErrorId OutsideRoot;
  static const ErrorId NoPath;
  static const ErrorId NoClobber;
  static const ErrorId DirectoryInTheWay;  // a directory where sync writes a file
  static const ErrorId NoTransfer;
  static const ErrorId EditorFailed;
  static const ErrorId FormUnchanged;
  static const ErrorId MissingFile;
  static const ErrorId ConnectionLost;
  static const ErrorId MergeSkipped;
  static const ErrorId TooMuchToHold;
  static const ErrorId DirectoryKept;  // a file to remove is a directory now
  static const ErrorId BadRoot;
  // Settings and newcomers' errors (700 and up).
  static const ErrorId ConfigLine;
  static const ErrorId NoServer;
  static const ErrorId NoAnswer;  // after a connect that timed out
  static const ErrorId ServerSilent;
  static const ErrorId SubmitCutOff;         // the connection ended mid-submit (change known)
  static const ErrorId SubmitCutOffUnnamed;  // the same before the server named the change
  static const ErrorId NoTerminal;
  static const ErrorId EditorStatus;
  static const ErrorId BadTimeout;
  static const ErrorId BadLimit;
  static const ErrorId ConfigNotOwn;
  static const ErrorId WeakChallenge;
  static const ErrorId BadTicket;
  static const ErrorId PasswordsDiffer;
  static const ErrorId MalformedError;     // a client-HandleError/Message that is not one error
  static const ErrorId RootRefused;        // the server named a root kx does not accept
  static const ErrorId RootUnconfirmed;    // ... far above the working directory, unconfirmed
  static const ErrorId LinkOutside;        // a symbolic link pointing out of the workspace
  static const ErrorId OutputFailed;       // standard output could not be written
  static const ErrorId InputFailed;        // standard input could not be read
};
