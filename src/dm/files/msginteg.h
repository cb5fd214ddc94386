// Messages of integrate and of the integration history commands
// (integrated, interchanges) and of submit's and revert's handling of
// pending integrations (ES_DM codes 320-339).
#pragma once

#include "support/errorid.h"

struct MsgInteg {
  // Building the branch map.
  static const ErrorId NoSuchBranch;        // No such branch '%branch%'.
  static const ErrorId NoTarget;            // [%argc% - no|No] target file(s) in both client and branch view.
  static const ErrorId IllegalName;         // Branch mapping produced illegal filename.
  static const ErrorId SourceOnlyWithB;     // -s needs -b
  // Per file.
  static const ErrorId Already;             // [%argc% - all|All] revision(s) already integrated.
  static const ErrorId AlreadyPending;      // ... in pending changelist.
  static const ErrorId Action;              // %depotFile%%workRev% - %action% from %fromFile%%fromRev%
  static const ErrorId ActionBase;          // ... using base %baseFile%%baseRev%
  static const ErrorId SyncAction;          // %depotFile%%workRev% - sync/%action% from ...
  static const ErrorId SyncActionBase;
  static const ErrorId MustSync;            // %toFile% - must sync before integrating.
  static const ErrorId VirtualEdit;         // %depotFile% - can't %action% file branched with integrate -v
  static const ErrorId IntoItself;          // %depotFile% - can't integrate a file into itself
  static const ErrorId NoBase;              // %toFile% - can't integrate from %fromFile%%fromRev% without -i flag
  static const ErrorId DeleteChanged;       // %toFile% - can't delete from %fromFile%%fromRev% without -d or -Ds flag
  static const ErrorId BranchDeleted;       // %toFile% - can't branch from %fromFile%%fromRev% without -d or -Dt flag
  static const ErrorId IntegFailed;         // %depotFile% - can't %action% file!
  // Submit and revert.
  static const ErrorId MustResolveFrom;     // %toFile% - must resolve %fromFile%%fromRev%
  static const ErrorId MustResolveRev;      // %fromFile% - must resolve %fromRev% (the file's own revisions)
  // integrated.
  static const ErrorId IntegratedLine;      // %toFile%%toRev% - %how% %fromFile%%fromRev%
  static const ErrorId NoIntegrations;      // [%argc% - no|No] file(s) integrated.
};
