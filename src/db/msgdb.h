// Messages of the table layer (ES_DB codes 200-599): schema faults, record
// formats, tables and locks, the journal, checkpoints, restores and the
// offline maintenance operations.
#pragma once

#include "support/errorid.h"

// Each member is a static ErrorId defined in msgdb.cc, and the declaration order here differs from
// the definition order there, so look entries up by name. A member declared here but not defined
// there fails to link wherever it is used.
struct MsgDb {
  // Schema faults (raised while the static catalogue is built).
  static const ErrorId SetOffsetType;
  static const ErrorId TooManyFields;
  static const ErrorId BadTypeAttr;
  static const ErrorId RecordSize;
  static const ErrorId TooManyKeys;
  static const ErrorId KeysIncompatible;
  static const ErrorId BadFieldList;

  // Record formats.
  static const ErrorId OldFormat;
  // GetFormat and ScanFormat each take %table% and then %level%.
  static const ErrorId GetFormat;
  static const ErrorId ScanFormat;
  static const ErrorId BadRecord;

  // Tables, locks and transactions.
  static const ErrorId TableUnknown;
  static const ErrorId NoUpgradeLock;
  // In LockOrder, %table2% is the table locked earlier and %table% the one locked after it.
  static const ErrorId LockOrder;
  static const ErrorId XactLocked;
  static const ErrorId LockError;
  static const ErrorId OpenError;
  static const ErrorId GetNoLock;
  static const ErrorId PutNoLock;
  static const ErrorId DelNoLock;
  static const ErrorId ScanNoLock;
  static const ErrorId GetError;
  static const ErrorId WriteError;
  static const ErrorId DeleteError;
  static const ErrorId ScanError;
  static const ErrorId KeyTooBig;

  // Journal writing and reading.
  static const ErrorId JournalWrite;
  // The operation spellings accepted by the journal reader are @pv@, @rv@, @dv@ and @vv@, plus the
  // older put, del and ver (journalfmt.h).
  static const ErrorId BadOpcode;
  static const ErrorId BadQuoting;
  static const ErrorId NoVersion;
  static const ErrorId NoTable;
  static const ErrorId NoTableVersion;
  static const ErrorId UnknownVersion;
  static const ErrorId BadMarker;
  static const ErrorId ReplayFailed;
  static const ErrorId FileSkipped;
  static const ErrorId FileFailed;
  static const ErrorId NumberTooBig;
  static const ErrorId OctetMismatch;
  static const ErrorId WordTooBig;
  static const ErrorId EndInWord;
  static const ErrorId BadNumber;
  static const ErrorId JournalOpen;
  // JournalTail takes three parameters: %file%, %count% and %saved%.
  static const ErrorId JournalTail;
  static const ErrorId Unfinished;
  static const ErrorId CutShort;
  static const ErrorId EndsInsideTransaction;
  static const ErrorId RestoreIncomplete;
  static const ErrorId DumpCutShort;
  static const ErrorId NoEndMarker;
  static const ErrorId NoJournalToSave;
  static const ErrorId WontReplace;
  static const ErrorId RotationRecordBad;
  static const ErrorId RotationShort;
  static const ErrorId RotationFinished;
  static const ErrorId RolledBack;
  static const ErrorId BadSyncLevel;
  static const ErrorId VerifyProblems;

  // Offline operations.
  static const ErrorId NoDumpFile;
  // NoDumpFile through UnknownXOp take no parameters.
  static const ErrorId NoRestoreFiles;
  static const ErrorId UnknownJournalFlag;
  static const ErrorId UnknownXOp;
  static const ErrorId Dumping;
  static const ErrorId Checkpointing;
  static const ErrorId SavingJournal;
  static const ErrorId Truncating;
  static const ErrorId Recovering;
  static const ErrorId RestoreFromLiveJournal;
  static const ErrorId NewDatabase;
  static const ErrorId UnicodeSwitched;
  static const ErrorId TablesNotUtf8;
  static const ErrorId TableRowsNotUtf8;
  static const ErrorId RecordHoldsNul;
  static const ErrorId RecordUndecodable;
  static const ErrorId CommandFailed;
};
