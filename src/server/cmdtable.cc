/*
 * Keeps the server's single table of callable functions, kCommands, and ends it with a row whose
 * name is null. Each row carries a name, a handler, an option string, argument-count bits, a
 * set-up mode, a usage message and call-back flags. FindCommandDef and AllCommandDefs read the
 * array directly and scan until the null name. The RPC registration tables are derived from it by
 * name prefix: "lbr-" rows form the archive table, "rmt-" rows the remote table and all other rows
 * the command table. Each of those rows is bound to FrontEnd, which passes the call to RunFunction
 * of the Rh object got from the Rpc. The handler and forward tables are fixed arrays of lambdas
 * that call other Rh methods.
 */
#include "server/cmdtable.h"

#include <cstring>
#include <vector>

#include "dm/admin/account.h"
#include "dm/admin/counters.h"
#include "dm/admin/info.h"
#include "dm/admin/monitor.h"
#include "dm/admin/msgadmin.h"
#include "dm/admin/protects.h"
#include "dm/files/files.h"
#include "dm/files/integcmds.h"
#include "dm/files/opencmds.h"
#include "dm/files/lbr_merge.h"
#include "dm/files/msglabels.h"
#include "dm/files/resolvecmds.h"
#include "dm/history/changecmds.h"
#include "dm/history/history.h"
#include "dm/history/integlists.h"
#include "dm/forms/formcmds.h"
#include "server/cmdhelp.h"
#include "server/msgcmdusage.h"
#include "server/msgserver.h"
#include "server/rh.h"

// Serves every row whose logic is not built, such as user-admin, user-index and several dm-
// call-backs. It reads the called name from the Rpc's "func" variable, so one handler can name
// whichever row was called. GetVar may return null, and in that case the message names "This
// command" instead.
void RhNotYet(DmCommand* cmd, Error* e) {
  const StrPtr* func = cmd->GetRpc()->GetVar("func");
  // The StrPtr or the StrRef is streamed into the NotImplemented message as its argument; the
  // Error is the handler's only result.
  e->Set(MsgServer::NotImplemented) << (func ? *func : StrRef("This command"));
}

// Each of these fixed-answer handlers ignores its command and sets one error. The rows bound to
// them (dm-AbortCommand, user-rename and user-tickets) therefore always end with that message,
// whatever arguments they carry.
void RhAbortCommand(DmCommand*, Error* e) { e->Set(MsgServer::ClientAborted); }
void RhRename(DmCommand*, Error* e) { e->Set(MsgServer::RenameHelp); }
void RhTickets(DmCommand*, Error* e) { e->Set(MsgServer::TicketsUpgrade); }

namespace {

// Row makers for call-backs: no option string, zero count bits, DM_SETUP_NONE and no usage
// message. CB leaves isProtected false. Fields not written take the struct's defaults: isRequest
// false and argsUnless null.
#define CB(name, handler) {name, handler, nullptr, 0, DM_SETUP_NONE, nullptr, false}
// PCB differs from CB only in setting isProtected. Per the header, such call-backs must carry the
// "func2" digest the server sent with the request.
#define PCB(name, handler) {name, handler, nullptr, 0, DM_SETUP_NONE, nullptr, true}
// RQ writes the eighth field, isRequest, as true and keeps isProtected false. Its rows all use the
// "rmt-" prefix, so they land only in the remote table.
#define RQ(name, handler) {name, handler, nullptr, 0, DM_SETUP_NONE, nullptr, false, true}

// Every scan below reads the rows in order and stops at the final row whose name is null, so a row
// placed after it is invisible. A second row with an existing name would be shadowed by the first
// for FindCommandDef. Option strings follow the getopt form, where a colon after a letter marks a
// flag that takes a value: "c:fnt:" pairs with "-c changelist# ... -t type" in the usage text.
// Aliases such as integ and integrate share a handler and options but keep separate usage
// messages. Only the revert row sets argsUnless, to "ac".
const RhCommandDef kCommands[] = {
    {"user-add", DmCmdAdd, "c:fnt:", FA_SOME, DM_SETUP_CLIENT, &MsgCmdUsage::UsageAdd, false},
    {"user-delete", DmCmdDelete, "c:fnt:", FA_SOME, DM_SETUP_CLIENT, &MsgCmdUsage::UsageDelete, false},
    {"user-edit", DmCmdEdit, "c:fnt:", FA_SOME, DM_SETUP_CLIENT, &MsgCmdUsage::UsageEdit, false},
    {"user-open", DmCmdOpen, "c:fnt:", FA_SOME, DM_SETUP_CLIENT, &MsgCmdUsage::UsageOpen, false},
    {"user-admin", RhNotYet, "", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageAdmin, false},
    {"user-annotate", DmCmdAnnotate, "acd:iq", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageAnnotate, false},
    {"user-attrib", RhNotYet, "efn:pv:", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageAttrib, false},
    {"user-attribute", RhNotYet, "efn:pv:", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageAttribute, false},
    {"user-trait", RhNotYet, "efn:pv:", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageTrait, false},
    {"user-branch", DmCmdForm, "diof", FA_ANY, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageBranch, false},
    {"user-branches", DmCmdBranches, "m:u:", FA_ANY, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageBranches, false},
    {"user-clients", DmCmdClients, "m:u:", FA_ANY, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageClients, false},
    {"user-labels", DmCmdLabels, "m:u:", FA_ANY, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageLabels, false},
    {"user-workspaces", DmCmdClients, "m:u:", FA_ANY, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageWorkspaces, false},
    {"user-change", DmCmdForm, "diofs", FA_ANY, DM_SETUP_CLIENT, &MsgCmdUsage::UsageChange, false},
    {"user-changelist", DmCmdForm, "diofs", FA_ANY, DM_SETUP_CLIENT, &MsgCmdUsage::UsageChangelist, false},
    {"user-changelists", DmCmdChanges, "c:itlLm:s:u:", FA_SOME | FA_DEFAULT, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageChangelists, false},
    {"user-changes", DmCmdChanges, "c:itlLm:s:u:", FA_SOME | FA_DEFAULT, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageChanges, false},
    {"user-client", DmCmdForm, "dfiot:", FA_ANY, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageClient, false},
    {"user-workspace", DmCmdForm, "dfiot:", FA_ANY, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageWorkspace, false},
    {"user-counter", DmCmdCounter, "df", FA_ONE | FA_TWO, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageCounter, false},
    {"user-counters", DmCmdCounters, "", FA_NONE, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageCounters, false},
    {"user-depot", DmCmdForm, "dio", FA_ANY, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageDepot, false},
    {"user-depots", DmCmdDepots, "", FA_NONE, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageDepots, false},
    {"user-describe", DmCmdDescribe, "sd:", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageDescribe, false},
    {"user-diff", DmCmdDiff, "d:fm:s:t", FA_SOME | FA_DEFAULT, DM_SETUP_CLIENT, &MsgCmdUsage::UsageDiff, false},
    {"user-diff2", DmCmdDiff2, "b:d:qtu", FA_ANY, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageDiff2, false},
    {"user-dirs", DmCmdDirs, "CDH", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageDirs, false},
    {"user-du", DmCmdSizes, "aqo:s", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageDu, false},
    {"user-files", DmCmdFiles, "aqo:", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageFiles, false},
    {"user-print", DmCmdPrint, "aqo:", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsagePrint, false},
    {"user-sizes", DmCmdSizes, "aqo:s", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageSizes, false},
    {"user-filelog", DmCmdFilelog, "ilLtm:", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageFilelog, false},
    {"user-fix", DmCmdFix, "c:ds:", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageFix, false},
    {"user-fixes", DmCmdFixes, "c:ij:m:", FA_SOME | FA_DEFAULT, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageFixes, false},
    {"user-flush", DmCmdSync, "fkn", FA_SOME | FA_DEFAULT, DM_SETUP_CLIENT, &MsgCmdUsage::UsageFlush, false},
    {"user-get", DmCmdSync, "fkn", FA_SOME | FA_DEFAULT, DM_SETUP_CLIENT, &MsgCmdUsage::UsageGet, false},
    {"user-refresh", DmCmdSync, "fkn", FA_SOME | FA_DEFAULT, DM_SETUP_CLIENT, &MsgCmdUsage::UsageRefresh, false},
    {"user-sync", DmCmdSync, "fkn", FA_SOME | FA_DEFAULT, DM_SETUP_CLIENT, &MsgCmdUsage::UsageSync, false},
    {"user-fstat", DmCmdFstat, "A:Cc:e:lm:HO:PR:sW", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageFstat, false},
    {"user-got", DmCmdHave, "", FA_SOME | FA_DEFAULT, DM_SETUP_CLIENT, &MsgCmdUsage::UsageGot, false},
    {"user-have", DmCmdHave, "", FA_SOME | FA_DEFAULT, DM_SETUP_CLIENT, &MsgCmdUsage::UsageHave, false},
    {"user-group", DmCmdForm, "dio", FA_ANY, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageGroup, false},
    {"user-groups", DmCmdGroups, "gim:u", FA_ONE | FA_DEFAULT, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageGroups, false},
    {"user-help", RhHelp, "", FA_SOME | FA_DEFAULT, DM_SETUP_NONE, &MsgCmdUsage::UsageHelp, false},
    {"user-ichanges", DmCmdInterchanges, "b:nlfs:r", FA_ANY, DM_SETUP_CLIENT, &MsgCmdUsage::UsageIchanges, false},
    {"user-interchanges", DmCmdInterchanges, "b:nlfs:r", FA_ANY, DM_SETUP_CLIENT, &MsgCmdUsage::UsageInterchanges, false},
    {"user-index", RhNotYet, "a:d", FA_ONE, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageIndex, false},
    {"user-info", DmCmdInfo, "", FA_NONE, DM_SETUP_NONE, &MsgCmdUsage::UsageInfo, false},
    {"user-integ", DmCmdIntegrate, "b:dc:D:hi1oIfns:rtv", FA_ANY, DM_SETUP_CLIENT, &MsgCmdUsage::UsageInteg, false},
    {"user-integrate", DmCmdIntegrate, "b:dc:D:hi1oIfns:rtv", FA_ANY, DM_SETUP_CLIENT, &MsgCmdUsage::UsageIntegrate, false},
    {"user-integed", DmCmdIntegrated, "b:r", FA_SOME | FA_DEFAULT, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageInteged, false},
    {"user-integrated", DmCmdIntegrated, "b:r", FA_SOME | FA_DEFAULT, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageIntegrated, false},
    {"user-job", DmCmdForm, "diof", FA_ANY, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageJob, false},
    {"user-jobs", DmCmdJobs, "e:ilm:rRs:", FA_SOME | FA_DEFAULT, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageJobs, false},
    {"user-jobspec", DmCmdForm, "iod", FA_ONE, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageJobspec, false},
    {"user-spec", DmCmdForm, "iod", FA_ONE, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageSpec, false},
    {"user-label", DmCmdForm, "dfiot:", FA_ANY, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageLabel, false},
    {"user-labelsync", DmCmdLabelsync, "adfl:ns", FA_ANY, DM_SETUP_BYCOMMAND, &MsgLabels::UsageLabelsync, false},
    {"user-tag", DmCmdTag, "adfl:ns", FA_ANY, DM_SETUP_BYCOMMAND, &MsgLabels::UsageTag, false},
    {"user-lock", DmCmdLock, "c:", FA_SOME | FA_DEFAULT, DM_SETUP_CLIENT, &MsgCmdUsage::UsageLock, false},
    {"user-logger", RhNotYet, "c:t:", FA_NONE, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageLogger, false},
    {"user-login", DmCmdLogin, "ah:ps", FA_NONE | FA_ONE, DM_SETUP_BYCOMMAND, &MsgCmdUsage::UsageLogin, false},
    {"user-logout", DmCmdLogout, "a", FA_NONE | FA_ONE, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageLogout, false},
    {"user-monitor", DmCmdMonitor, "", FA_SOME, DM_SETUP_ORDINARY, &MsgAdmin::UsageMonitor, false},
    {"user-obliterate", RhNotYet, "y", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageObliterate, false},
    {"user-opened", DmCmdOpened, "ac:C:m:", FA_SOME | FA_DEFAULT, DM_SETUP_BYCOMMAND, &MsgCmdUsage::UsageOpened, false},
    {"user-passwd", DmCmdPasswd, "O:P:", FA_NONE | FA_ONE, DM_SETUP_BYCOMMAND, &MsgCmdUsage::UsagePasswd, false},
    {"user-password", DmCmdPasswd, "O:P:", FA_NONE | FA_ONE, DM_SETUP_BYCOMMAND, &MsgCmdUsage::UsagePassword, false},
    {"user-protect", DmCmdForm, "io", FA_NONE, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageProtect, false},
    {"user-protects", DmCmdProtects, "ag:h:mT:u:", FA_SOME | FA_DEFAULT, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageProtects, false},
    {"user-reopen", DmCmdReopen, "c:t:", FA_SOME, DM_SETUP_CLIENT, &MsgCmdUsage::UsageReopen, false},
    {"user-reresolve", DmCmdResolve, "a.bd:fnotv", FA_SOME | FA_DEFAULT, DM_SETUP_CLIENT, &MsgCmdUsage::UsageReresolve, false},
    {"user-resolve", DmCmdResolve, "a.bd:fnotv", FA_SOME | FA_DEFAULT, DM_SETUP_CLIENT, &MsgCmdUsage::UsageResolve, false},
    {"user-resolved", DmCmdResolved, "o", FA_SOME | FA_DEFAULT, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageResolved, false},
    {"user-revert", DmCmdRevert, "aknc:", FA_ANY, DM_SETUP_CLIENT, &MsgCmdUsage::UsageRevert, false, false, "ac"},
    {"user-review", RhNotYet, "c:t:", FA_NONE, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageReview, false},
    {"user-reviews", RhNotYet, "c:", FA_SOME | FA_DEFAULT, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageReviews, false},
    {"user-search", RhNotYet, "", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageSearch, false},
    {"user-snap", RhNotYet, "n", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageSnap, false},
    {"user-submit", DmCmdSubmit, "ic:d:f:rts", FA_ANY, DM_SETUP_CLIENT, &MsgCmdUsage::UsageSubmit, false},
    {"user-triggers", DmCmdForm, "io", FA_NONE, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageTriggers, false},
    {"user-typemap", DmCmdForm, "io", FA_NONE, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageTypemap, false},
    {"user-unlock", DmCmdUnlock, "fc:", FA_SOME | FA_DEFAULT, DM_SETUP_BYCOMMAND, &MsgCmdUsage::UsageUnlock, false},
    {"user-user", DmCmdForm, "diof", FA_ANY, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageUser, false},
    {"user-users", DmCmdUsers, "m:", FA_SOME | FA_DEFAULT, DM_SETUP_RELAXED, &MsgCmdUsage::UsageUsers, false},
    {"user-verify", DmCmdVerify, "m:quv", FA_SOME, DM_SETUP_ORDINARY, &MsgCmdUsage::UsageVerify, false},
    {"user-where", DmCmdWhere, "T:", FA_SOME | FA_DEFAULT, DM_SETUP_CLIENT, &MsgCmdUsage::UsageWhere, false},
    {"user-rename", RhRename, "", FA_ANY | FA_DEFAULT, DM_SETUP_NONE, &MsgCmdUsage::UsageRename, false},
    {"user-tickets", RhTickets, "", FA_ANY | FA_DEFAULT, DM_SETUP_NONE, &MsgCmdUsage::UsageTickets, false},

    // Call-backs of running commands.
    CB("dm-AbortCommand", RhAbortCommand),
    PCB("dm-CommitSubmit", DmCmdCommitSubmit),
    CB("dm-Index", RhNotYet),
    CB("dm-IntegFile", DmCmdIntegFile),
    CB("dm-LbrOpen", DmCmdLbrOpen),
    PCB("dm-Login", RhNotYet),
    CB("dm-OpenFile", DmCmdOpenFile),
    PCB("dm-Passwd", DmCmdPasswdNew),
    CB("dm-ReleaseFile", RhNotYet),
    CB("dm-ResolvedFailed", DmCmdResolvedFailed),
    CB("dm-ResolvedFile", DmCmdResolvedFile),
    PCB("dm-SubmitChange", DmCmdSubmitChange),
    CB("dm-SubmitFile", DmCmdSubmitFile),
    CB("dm-TookFile", DmCmdTookFile),
    CB("dm-FaultFile", RhNotYet),
    CB("dm-LazyCheck", RhNotYet),
    CB("server-DiffFile", DmCmdDiffChecked),
    CB("server-CmpFile", DmCmdRevertCompared),
    CB("dm-RevertedFile", DmCmdRevertedFile),
    CB("server-ReleaseFile", RhNotYet),
    PCB("dm-UpdateBranchSpec", DmCmdUpdateSpec),
    PCB("dm-UpdateBranchSpecF", DmCmdUpdateSpec),
    PCB("dm-UpdateChangeSpec", DmCmdUpdateSpec),
    PCB("dm-UpdateChangeSpecF", DmCmdUpdateSpec),
    PCB("dm-UpdateClientSpec", DmCmdUpdateSpec),
    PCB("dm-UpdateClientSpecF", DmCmdUpdateSpec),
    PCB("dm-UpdateJobSpec", DmCmdUpdateSpec),
    PCB("dm-UpdateJobSpecF", DmCmdUpdateSpec),
    PCB("dm-UpdateLabelSpec", DmCmdUpdateSpec),
    PCB("dm-UpdateLabelSpecF", DmCmdUpdateSpec),
    PCB("dm-UpdateUserSpec", DmCmdUpdateSpec),
    PCB("dm-UpdateUserSpecF", DmCmdUpdateSpec),
    PCB("dm-UpdateDepotSpec", DmCmdUpdateSpec),
    PCB("dm-UpdateGroupSpec", DmCmdUpdateSpec),
    PCB("dm-UpdateProtectSpec", DmCmdUpdateSpec),
    PCB("dm-UpdateSpecSpec", DmCmdUpdateSpec),
    PCB("dm-UpdateTriggerSpec", DmCmdUpdateSpec),
    PCB("dm-UpdateTypeMapSpec", DmCmdUpdateSpec),

    // The archive table: merges and submits streaming file contents.
    CB("lbr-OpenMerge", DmLbrOpenMerge),
    CB("lbr-WriteFile", DmLbrWriteFile),
    CB("lbr-ForsakeFile", DmLbrForsakeFile),
    CB("lbr-MergeFile3", DmLbrMergeFile3),

    // The remote table: other servers using this one as a remote depot or
    // as their authentication server.
    RQ("rmt-DbPipe", DmCmdRmtDbPipe),
    RQ("rmt-FileFetch", DmCmdRmtFileFetch),
    RQ("rmt-Auth", RhNotYet),

    {nullptr, nullptr, nullptr, 0, DM_SETUP_NONE, nullptr, false},
};

// True when name begins with prefix. strncmp compares just strlen(prefix) bytes, so
// "lbr-OpenMerge" tested against "lbr-" compares four bytes and matches. An empty prefix would
// match every name, and neither pointer may be null.
bool IsPrefix(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Builds a function table of every row whose name passes the filter, all
// bound to the same handler.
std::vector<RpcFunction> Build(bool (*want)(const char*), RpcHandler h) {
  // Filled anew on each call; the callers below call Build only once each, from a static
  // initializer.
  std::vector<RpcFunction> t;
  // Stops at kCommands' null-name row. The pushed names point at the table's string literals,
  // which live for the whole program, so the entries never dangle.
  for (const RhCommandDef* d = kCommands; d->name; d++)
    if (want(d->name)) t.push_back({d->name, h});
  // A closing {nullptr, nullptr} entry marks the end of the returned array, just as the null-name
  // row ends kCommands.
  t.push_back({nullptr, nullptr});
  return t;
}

// The three filters split the rows by name. The command table gets every name outside "lbr-" and
// "rmt-", which here means the "user-", "dm-" and "server-" rows. For example, "rmt-DbPipe" goes
// only to the remote table. A row with a new prefix falls into the command table unless a filter
// excludes it.
bool IsCommandTable(const char* n) { return !IsPrefix(n, "lbr-") && !IsPrefix(n, "rmt-"); }
bool IsArchiveTable(const char* n) { return IsPrefix(n, "lbr-"); }
bool IsRemoteTable(const char* n) { return IsPrefix(n, "rmt-"); }

// The sole handler of every built table. It fetches the Rh bound to the Rpc and lets RunFunction
// run the call. The row's own DmHandler is not stored in the RpcFunction.
void FrontEnd(Rpc* rpc, Error* e) { Rh::Of(rpc)->RunFunction(e); }

}  // namespace

// Returns the first row; callers walk forward until the row whose name is null.
const RhCommandDef* AllCommandDefs() { return kCommands; }

// A linear search over every row, the "lbr-" and "rmt-" ones included, that compares with StrPtr's
// equality against each C string. The first equal name wins.
const RhCommandDef* FindCommandDef(const StrPtr& name) {
  for (const RhCommandDef* d = kCommands; d->name; d++)
    if (name == d->name) return d;
  // Returned for unknown names, and also for the names in HandlerFunctions and ForwardFunctions
  // that have no row here, such as errorHandler.
  return nullptr;
}

// Holds "user-", "dm-" and "server-" rows, all routed through FrontEnd.
const RpcFunction* CommandFunctions() {
  // The table is built once, on the first call, into a function-local static whose initialization
  // C++11 makes thread-safe. The vector is never changed afterwards, so the pointer from data()
  // stays valid for the rest of the program.
  static const std::vector<RpcFunction> t = Build(IsCommandTable, FrontEnd);
  return t.data();
}

// Holds the four "lbr-" rows plus the terminator, built once in the same way as CommandFunctions.
const RpcFunction* ArchiveFunctions() {
  static const std::vector<RpcFunction> t = Build(IsArchiveTable, FrontEnd);
  return t.data();
}

// Holds the three "rmt-" rows plus the terminator, built once in the same way as CommandFunctions.
const RpcFunction* RemoteFunctions() {
  static const std::vector<RpcFunction> t = Build(IsRemoteTable, FrontEnd);
  return t.data();
}

// Routes the RPC layer's special names to Rh methods. Each lambda finds the Rh from its Rpc. The
// protocol entry drops its Error because OnProtocol takes none. The lambdas capture nothing, so
// they fill the handler slot just as FrontEnd does.
const RpcFunction* HandlerFunctions() {
  static const RpcFunction t[] = {
      {"errorHandler", [](Rpc* r, Error* e) { Rh::Of(r)->OnErrorHandler(e); }},
      {"funcHandler", [](Rpc* r, Error* e) { Rh::Of(r)->OnUnknownFunction(e); }},
      {"crypto", [](Rpc* r, Error* e) { Rh::Of(r)->OnCrypto(e); }},
      {"protocol", [](Rpc* r, Error*) { Rh::Of(r)->OnProtocol(); }},
      {nullptr, nullptr},
  };
  // The array is static, so its address stays valid after the call returns.
  return t;
}

// Seven account names, each handed to Rh::ForwardToAuthServer rather than to FrontEnd. The array
// is static and ends with the same null entry as the other tables.
const RpcFunction* ForwardFunctions() {
  static const RpcFunction t[] = {
      {"user-group", [](Rpc* r, Error* e) { Rh::Of(r)->ForwardToAuthServer(e); }},
      {"user-groups", [](Rpc* r, Error* e) { Rh::Of(r)->ForwardToAuthServer(e); }},
      {"user-login", [](Rpc* r, Error* e) { Rh::Of(r)->ForwardToAuthServer(e); }},
      {"user-logout", [](Rpc* r, Error* e) { Rh::Of(r)->ForwardToAuthServer(e); }},
      {"user-passwd", [](Rpc* r, Error* e) { Rh::Of(r)->ForwardToAuthServer(e); }},
      {"user-user", [](Rpc* r, Error* e) { Rh::Of(r)->ForwardToAuthServer(e); }},
      {"user-users", [](Rpc* r, Error* e) { Rh::Of(r)->ForwardToAuthServer(e); }},
      {nullptr, nullptr},
  };
  return t;
}
