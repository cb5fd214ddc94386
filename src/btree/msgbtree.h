// Messages of the B-tree file layer (ES_DB codes 0-199).  Every B-tree
// failure is fatal: a table file that cannot be trusted stops the command.
#pragma once

#include "support/errorid.h"

struct MsgBtree {
  static const ErrorId Corrupt;         // page mismatch, bad magic, bad structure
  static const ErrorId OpenFailed;      // file or cache could not be set up
  static const ErrorId NotSupported;    // write-only open, other misuse
  static const ErrorId AllocFailed;     // memory exhausted
  static const ErrorId Variation;       // unknown node kind, page size > 65536
  static const ErrorId SystemFailure;   // anything else
  static const ErrorId BadRoot;         // statistics could not read the root
  static const ErrorId RollbackNeeded;  // hot rollback file, file not writable
  static const ErrorId RolledBack;      // a change was undone after a failure
  static const ErrorId RollbackUnreadable;  // hot rollback file of an unknown version
  // Steps of the free-page tree's manager that found it damaged (each
  // comes with "BTree is corrupt!" or the failure beneath it).
  static const ErrorId FreeFindForRemove;
  static const ErrorId FreeDelete;
  static const ErrorId FreeFindForInsert;
  static const ErrorId FreeInsert;
  static const ErrorId FreeRetrieveNext;
  static const ErrorId FreeMoveNext;
  static const ErrorId FreeFindForFind;
  static const ErrorId FreeMovePrevious;
  static const ErrorId FreeRetrieve;
  // Overflow chains that could not be written or released.
  static const ErrorId OverflowWrite;
  static const ErrorId OverflowRewrite;
  // A leaf filled in key order could not get or write its new page.
  static const ErrorId InorderSplit;
};
