// Messages of remote depot access, both the requesting and the serving
// side (ES_DM codes 1000-1019).
#pragma once

#include "support/errorid.h"

struct MsgRemote {
  // Requesting side: the depot-level messages that end a command.
  static const ErrorId DbFailed;       // Remote depot '%depot%' database access failed.
  static const ErrorId ArchiveFailed;  // Remote depot '%depot%' archive access failed.
  static const ErrorId CaseMismatch;   // ... between UNIX and NT prior to 99.2.
  static const ErrorId SelfAddress;    // the address leads back to this server
  static const ErrorId NoAddress;      // no usable TCP address
  static const ErrorId BadAnswer;      // a row or block that cannot be decoded
  static const ErrorId TooLarge;       // more than the answer limits
  static const ErrorId Unexpected;     // a function the request did not ask for
  // Serving side.
  static const ErrorId TableNotServed;
  static const ErrorId BadStartKey;
  static const ErrorId BadVersion;
  static const ErrorId BadConfirm;
  static const ErrorId NoSuchArchive;
};
