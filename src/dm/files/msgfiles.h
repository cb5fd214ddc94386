// Messages of the file commands: file arguments, revision specifications,
// the command working map, archive selection and sync (ES_DM codes
// 600-699).
#pragma once

#include "support/errorid.h"

struct MsgFiles {
  // File arguments and revision specifications.
  static const ErrorId BadRevSpec;          // Unintelligible revision specification '%arg%'.
  static const ErrorId TooManySpecs;        // Too many revision specifications (max %max%).
  static const ErrorId BadAtSpec;           // Invalid changelist/client/label/date '@%arg%'.
  static const ErrorId PendingChange;       // Can't use a pending changelist number ...
  static const ErrorId NoRelative;          // Can't yet do relative operations on '%rev%'.
  static const ErrorId AutoLabelLoop;       // Too many automatic labels ...
  static const ErrorId NoRevAllowed;        // A revision specification (# or @) cannot ...
  static const ErrorId NoRangeAllowed;      // A revision range cannot be used here.
  static const ErrorId NotUnderRoot;        // Path '%path%' is not under client '%client%'.
  static const ErrorId NoClient;            // no such client for a client-syntax argument
  static const ErrorId BadPath;             // a depot path that names no file
  // The command working map.
  static const ErrorId NotInView;           // [%argc% - file(s)|File(s)] not in client view.
  static const ErrorId Protected;           // [%argc% - protected|Protected] namespace ...
  static const ErrorId NoSuchFiles;         // [%argc% - no|No] such file(s).
  static const ErrorId NoRevision;          // [%argc% - no|No] file(s) at that revision.
  static const ErrorId UpToDate;            // [%argc% - file(s)|File(s)] up-to-date.
  static const ErrorId NotOnClient;         // [%argc% - file(s)|File(s)] not on client.
  // Archives.
  static const ErrorId CantMapArchive;      // Can't map %lbrFile% to archive!
  static const ErrorId BadArchivePath;      // the archive path would leave the server root
  static const ErrorId NameBackslash;       // a new depot file's name holds a backslash
  static const ErrorId NameTooLong;         // a new depot file's archive path would be too long
  // Sync.
  static const ErrorId SyncAdd;
  static const ErrorId SyncDelete;
  static const ErrorId SyncReplace;
  static const ErrorId SyncCantDelete;
  static const ErrorId SyncCantReplace;
  static const ErrorId SyncUpdate;
  static const ErrorId SyncRefresh;
  static const ErrorId SyncOpenedSame;
  static const ErrorId SyncOpenedNotChanged;
  static const ErrorId SyncOpenedLater;
  static const ErrorId SyncDeleteMoved;     // an opened delete brought to the selected revision
  static const ErrorId SyncUpToDate;
  static const ErrorId ClientFailed;        // Client side operation(s) failed.  Command aborted.
  static const ErrorId BadHaveRec;          // a confirmation the server did not ask for
};
