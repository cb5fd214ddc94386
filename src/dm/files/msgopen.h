// Messages of opening, reverting, locking and submitting files, and of the
// change history commands (ES_DM codes 850-949).
#pragma once

#include "support/errorid.h"

struct MsgOpen {
  // Open result codes (one per file).
  static const ErrorId OpenBadAction;      // 0
  static const ErrorId OpenByClient;       // 1
  static const ErrorId OpenByUser;         // 2
  static const ErrorId OpenBadChange;      // 3
  static const ErrorId OpenBadType;        // 4
  static const ErrorId OpenExisting;       // 5, 8
  static const ErrorId OpenDeleted;        // 6, 7, 9
  static const ErrorId OpenHere;           // 10
  static const ErrorId OpenNotLocal;       // 11
  static const ErrorId OpenExclusive;      // 12
  static const ErrorId Opened;             // 19, 21, 22, 23 ...
  static const ErrorId OpenCurrently;      // 27
  static const ErrorId Reopened;           // 28, 29
  static const ErrorId OpenFailed;         // can't %action% file!
  // Warnings after an open.
  static const ErrorId WarnMustSync;
  static const ErrorId WarnAlsoOpened;
  static const ErrorId WarnLocked;
  static const ErrorId WarnExisting;
  static const ErrorId WarnDeleted;
  static const ErrorId WarnPurged;
  static const ErrorId AddWildcards;
  static const ErrorId NoSuchChange;
  static const ErrorId ChangeNotYours;
  static const ErrorId ChangeOtherClient;  // the caller's, of another workspace
  static const ErrorId ChangeSubmitted;
  static const ErrorId FileMissing;        // the client has no such file to add
  static const ErrorId FileIsDirectory;    // the file to add is a directory
  static const ErrorId FileIsSpecial;      // the file to add is no regular file (device, pipe)
  static const ErrorId LinkLeavesWorkspace;  // the link to add points outside the workspace
  static const ErrorId LinksLeaveWorkspace;  // two links submitted together lead outside
  // Opened.
  static const ErrorId OpenedLine;
  static const ErrorId OpenedLocked;
  static const ErrorId NoOpened;
  // Revert.
  static const ErrorId Reverted;           // abandoned/cleared/deleted/reverted
  static const ErrorId RevertedUnlocked;
  static const ErrorId RevertIntegs;
  static const ErrorId RevertNotYours;
  // Lock / unlock.
  static const ErrorId Locking;
  static const ErrorId AlreadyLocked;
  static const ErrorId LockedBy;
  static const ErrorId Unlocking;
  static const ErrorId AlreadyUnlocked;
  static const ErrorId UnlockNotYours;
  // Reopen.
  static const ErrorId ReopenedAs;
  static const ErrorId ReopenNothing;
  // Submit.
  static const ErrorId NoDefaultFiles;
  static const ErrorId NoFilesToSubmit;
  static const ErrorId Submitting;
  static const ErrorId SubmitLockedBy;
  static const ErrorId NoLockPermission;
  static const ErrorId MustResolve;
  static const ErrorId DeletedSince;
  static const ErrorId AddedSince;
  static const ErrorId MergesPending;
  static const ErrorId OutOfDate;
  static const ErrorId TransferFailed;
  static const ErrorId SubmitAborted;
  static const ErrorId FilesChanged;
  static const ErrorId Tampered;
  static const ErrorId UploadTooBig;  // one file's content over maxmessage
  static const ErrorId UnchangedReverted;
  static const ErrorId UnchangedMoved;
  static const ErrorId SubmittedAs;
  static const ErrorId Submitted;
  static const ErrorId StillPending;
  static const ErrorId BadSubmitOption;
  static const ErrorId DescMissing;
  static const ErrorId NotPending;
  static const ErrorId BadCallBack;
  // Fixes.
  static const ErrorId FixAdded;
  static const ErrorId FixDeleted;
  static const ErrorId FixNone;
  static const ErrorId FixLine;
  static const ErrorId JobClosed;
  // History.
  static const ErrorId ChangeLine;
  static const ErrorId DescribeHeader;
  static const ErrorId DescribeFile;
  static const ErrorId FilelogRev;
  static const ErrorId DiffSame;
  static const ErrorId NoDiffFiles;
  static const ErrorId BadChangeStatus;
  static const ErrorId BeingSubmitted;
};
