// Messages of the archive library: file types, the archive classes, the
// keyword filter and the RCS reader, writer and revision tree (ES_LBR codes
// 0-499).
#pragma once

#include "support/errorid.h"

// One static ErrorId per librarian message, each defined in msglbr.cc with its severity, argument
// count, code and text. Callers stream the arguments into Error::Set in the order the text names
// them.
struct MsgLbr {
  // Archive kinds and the factory.
  static const ErrorId UnsupportedType;
  // One argument, the library file name.
  static const ErrorId CantMap;
  static const ErrorId RemoteCheckin;
  static const ErrorId RemoteDelete;
  // Two arguments: the revision, then the library file.
  static const ErrorId Purged;
  static const ErrorId DbNoRevision;
  static const ErrorId DbKeyTooBig;
  static const ErrorId DbBadRow;

  // File types.
  static const ErrorId TypeInvalid;
  static const ErrorId TypeBadModifier;
  static const ErrorId TypeTwoStorage;
  static const ErrorId TypeDisallowed;
  static const ErrorId TypePartial;

  // Command-level wrappers.
  static const ErrorId CheckoutFailed;
  static const ErrorId CheckinFailed;
  static const ErrorId DiffFailed;
  static const ErrorId DigestFailed;
  static const ErrorId FilesizeFailed;

  // RCS archives.
  static const ErrorId RcsTokenTooBig;
  static const ErrorId RcsLogWithoutRev;
  static const ErrorId RcsParseError;
  // Set by RcsArchive::DeleteRevision, with the revision as its one argument.
  static const ErrorId RcsNoRevToDelete;
  static const ErrorId RcsRevMissing;
  static const ErrorId RcsNoSuchRev;
  static const ErrorId RcsNoSuchBranch;
  static const ErrorId RcsNoBranchToRev;
  static const ErrorId RcsCantMkdir;
  static const ErrorId RcsDeltaMangled;
  static const ErrorId RcsLoop;
  static const ErrorId RcsLockFailed;
  static const ErrorId RcsExpectSemi;
  static const ErrorId RcsExpectOptRev;
  static const ErrorId RcsExpectEof;
  static const ErrorId RcsExpectToken;
  static const ErrorId RcsExpectDesc;
  static const ErrorId RcsEofInString;
  static const ErrorId RcsAuthorStateEmpty;
  static const ErrorId RcsEditLineBogus;
  static const ErrorId RcsEditCountBogus;
  static const ErrorId RcsEditLinePast;
  static const ErrorId RcsDiffFailed;
  // The argument is the archive path, including its ",v".
  static const ErrorId RcsCantCommit;
  static const ErrorId RcsCheckoutFailed;
  static const ErrorId RcsCheckinFailed;
  static const ErrorId RcsNoRevAfter;
  // The argument is the archive path; EV_TOOBIG marks it as a size failure.
  static const ErrorId RcsTooBig;
  static const ErrorId RcsBranchCheckin;

  // Metadata dump.
  static const ErrorId MetaDumpFailed;
};
