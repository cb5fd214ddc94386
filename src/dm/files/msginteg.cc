#include "dm/files/msginteg.h"

// clang-format off
const ErrorId MsgInteg::NoSuchBranch     = KX_MSG(E_FAILED, 1, EV_UNKNOWN, ES_DM, 1100, "No such branch '%branch%'.");
const ErrorId MsgInteg::NoTarget         = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 1101, "[%argc% - no|No] target file(s) in both client and branch view.");
const ErrorId MsgInteg::IllegalName      = KX_MSG(E_FAILED, 0, EV_ILLEGAL, ES_DM, 1102, "Branch mapping produced illegal filename.");
const ErrorId MsgInteg::SourceOnlyWithB  = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 1103, "The -s flag needs a branch specification (-b).");
const ErrorId MsgInteg::Already          = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 1104, "[%argc% - all|All] revision(s) already integrated.");
const ErrorId MsgInteg::AlreadyPending   = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 1105, "[%argc% - all|All] revision(s) already integrated in pending changelist.");
const ErrorId MsgInteg::Action           = KX_MSG(E_INFO, 5, EV_NONE, ES_DM, 1106, "%depotFile%%workRev% - %action% from %fromFile%%fromRev%");
const ErrorId MsgInteg::ActionBase       = KX_MSG(E_INFO, 7, EV_NONE, ES_DM, 1107, "%depotFile%%workRev% - %action% from %fromFile%%fromRev% using base %baseFile%%baseRev%");
const ErrorId MsgInteg::SyncAction       = KX_MSG(E_INFO, 5, EV_NONE, ES_DM, 1108, "%depotFile%%workRev% - sync/%action% from %fromFile%%fromRev%");
const ErrorId MsgInteg::SyncActionBase   = KX_MSG(E_INFO, 7, EV_NONE, ES_DM, 1109, "%depotFile%%workRev% - sync/%action% from %fromFile%%fromRev% using base %baseFile%%baseRev%");
const ErrorId MsgInteg::MustSync         = KX_MSG(E_WARN, 1, EV_CONTEXT, ES_DM, 1110, "%toFile% - must sync before integrating.");
const ErrorId MsgInteg::VirtualEdit      = KX_MSG(E_WARN, 2, EV_CONTEXT, ES_DM, 1111, "%depotFile% - can't %action% file branched with integrate -v");
const ErrorId MsgInteg::IntoItself       = KX_MSG(E_WARN, 1, EV_ILLEGAL, ES_DM, 1112, "%depotFile% - can't integrate a file into itself");
const ErrorId MsgInteg::NoBase           = KX_MSG(E_WARN, 3, EV_CONTEXT, ES_DM, 1113, "%toFile% - can't integrate from %fromFile%%fromRev% without -i flag");
const ErrorId MsgInteg::DeleteChanged    = KX_MSG(E_WARN, 3, EV_CONTEXT, ES_DM, 1114, "%toFile% - can't delete from %fromFile%%fromRev% without -d or -Ds flag");
const ErrorId MsgInteg::BranchDeleted    = KX_MSG(E_WARN, 3, EV_CONTEXT, ES_DM, 1115, "%toFile% - can't branch from %fromFile%%fromRev% without -d or -Dt flag");
const ErrorId MsgInteg::IntegFailed      = KX_MSG(E_FAILED, 2, EV_NONE, ES_DM, 1116, "%depotFile% - can't %action% file!");
const ErrorId MsgInteg::MustResolveFrom  = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 1117, "%toFile% - must resolve %fromFile%%fromRev%");
const ErrorId MsgInteg::IntegratedLine   = KX_MSG(E_INFO, 5, EV_NONE, ES_DM, 1118, "%toFile%%toRev% - %how% %fromFile%%fromRev%");
const ErrorId MsgInteg::NoIntegrations   = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 1119, "[%argc% - no|No] file(s) integrated.");
