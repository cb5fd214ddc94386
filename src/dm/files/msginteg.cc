/*
 * Defines the MsgInteg messages of integration in the same KX_MSG form. Their ES_DM codes run from
 * 320 to 345, apart from MsgFiles' 600s. The per-file results are E_WARN or E_INFO, and a few are
 * E_FAILED. In each entry, the second value equals the number of distinct %name% fields in its
 * text.
 */
#include "dm/files/msginteg.h"

// clang-format off
const ErrorId MsgInteg::NoSuchBranch     = KX_MSG(E_FAILED, 1, EV_UNKNOWN, ES_DM, 320, "No such branch '%branch%'.");
// The bracket picks between a wording with %argc% and one without, as in MsgFiles.
const ErrorId MsgInteg::NoTarget         = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 321, "[%argc% - no|No] target file(s) in both client and branch view.");
const ErrorId MsgInteg::IllegalName      = KX_MSG(E_FAILED, 0, EV_ILLEGAL, ES_DM, 322, "Branch mapping produced illegal filename.");
const ErrorId MsgInteg::SourceOnlyWithB  = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 323, "The -s flag needs a branch specification (-b).");
const ErrorId MsgInteg::Already          = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 324, "[%argc% - all|All] revision(s) already integrated.");
const ErrorId MsgInteg::AlreadyPending   = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 325, "[%argc% - all|All] revision(s) already integrated in pending changelist.");
// Five fields. ActionBase adds %baseFile% and %baseRev%, which gives 7.
const ErrorId MsgInteg::Action           = KX_MSG(E_INFO, 5, EV_NONE, ES_DM, 326, "%depotFile%%workRev% - %action% from %fromFile%%fromRev%");
const ErrorId MsgInteg::ActionBase       = KX_MSG(E_INFO, 7, EV_NONE, ES_DM, 327, "%depotFile%%workRev% - %action% from %fromFile%%fromRev% using base %baseFile%%baseRev%");
// These match Action and ActionBase in fields and counts, with "sync/" before the action.
const ErrorId MsgInteg::SyncAction       = KX_MSG(E_INFO, 5, EV_NONE, ES_DM, 328, "%depotFile%%workRev% - sync/%action% from %fromFile%%fromRev%");
const ErrorId MsgInteg::SyncActionBase   = KX_MSG(E_INFO, 7, EV_NONE, ES_DM, 329, "%depotFile%%workRev% - sync/%action% from %fromFile%%fromRev% using base %baseFile%%baseRev%");
// The per-file refusals from here through BranchDeleted are E_WARN, so other files can still go
// on.
const ErrorId MsgInteg::MustSync         = KX_MSG(E_WARN, 1, EV_CONTEXT, ES_DM, 330, "%toFile% - must sync before integrating.");
const ErrorId MsgInteg::VirtualEdit      = KX_MSG(E_WARN, 2, EV_CONTEXT, ES_DM, 331, "%depotFile% - can't %action% file branched with integrate -v");
const ErrorId MsgInteg::IntoItself       = KX_MSG(E_WARN, 1, EV_ILLEGAL, ES_DM, 332, "%depotFile% - can't integrate a file into itself");
const ErrorId MsgInteg::NoBase           = KX_MSG(E_WARN, 3, EV_CONTEXT, ES_DM, 333, "%toFile% - can't integrate from %fromFile%%fromRev% without -i flag");
const ErrorId MsgInteg::DeleteChanged    = KX_MSG(E_WARN, 3, EV_CONTEXT, ES_DM, 334, "%toFile% - can't delete from %fromFile%%fromRev% without -d or -Ds flag");
const ErrorId MsgInteg::BranchDeleted    = KX_MSG(E_WARN, 3, EV_CONTEXT, ES_DM, 335, "%toFile% - can't branch from %fromFile%%fromRev% without -d or -Dt flag");
// This is E_FAILED, unlike the warnings around it.
const ErrorId MsgInteg::IntegFailed      = KX_MSG(E_FAILED, 2, EV_NONE, ES_DM, 336, "%depotFile% - can't %action% file!");
const ErrorId MsgInteg::MustResolveFrom  = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 337, "%toFile% - must resolve %fromFile%%fromRev%");
const ErrorId MsgInteg::IntegratedLine   = KX_MSG(E_INFO, 5, EV_NONE, ES_DM, 338, "%toFile%%toRev% - %how% %fromFile%%fromRev%");
const ErrorId MsgInteg::NoIntegrations   = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 339, "[%argc% - no|No] file(s) integrated.");
// Code 345 follows 339 with a gap. Codes 340 to 344 are not used in this list.
const ErrorId MsgInteg::MustResolveRev   = KX_MSG(E_INFO, 2, EV_NONE, ES_DM, 345, "%fromFile% - must resolve %fromRev%");
