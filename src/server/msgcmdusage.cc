/*
 * Defines the usage messages that the command table's rows point at. Each is an ErrorId built by
 * KX_MSG from the same E_FAILED, EV_USAGE and ES_SERVER arguments, a numeric code and the text.
 * The codes lie between 300 and 399 and no two constants share one, even where the text is
 * identical. Add, delete, edit and open, for example, print one text under codes 300 to 303, so
 * each command's failure keeps its own code.
 */
#include "server/msgcmdusage.h"

// Paired with the user-add row, whose option string "c:fnt:" matches this text: -c and -t take
// values, while -f and -n do not.
const ErrorId MsgCmdUsage::UsageAdd =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 300, "Usage: add/edit/delete [-c changelist#] [ -f -n ] [-t type] files...");
const ErrorId MsgCmdUsage::UsageDelete =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 301, "Usage: add/edit/delete [-c changelist#] [ -f -n ] [-t type] files...");
const ErrorId MsgCmdUsage::UsageEdit =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 302, "Usage: add/edit/delete [-c changelist#] [ -f -n ] [-t type] files...");
// user-open has the same options and count bits as add, delete and edit, so it shows their shared
// add/edit/delete text.
const ErrorId MsgCmdUsage::UsageOpen =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 303, "Usage: add/edit/delete [-c changelist#] [ -f -n ] [-t type] files...");
// The user-admin row pairs this text with RhNotYet and an empty option string.
const ErrorId MsgCmdUsage::UsageAdmin =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 304, "Usage: admin args...");
const ErrorId MsgCmdUsage::UsageAnnotate =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 305, "Usage: annotate [-a -c -d value -i -q] args...");
// attrib, attribute and trait use three codes (306 to 308) for one option set, "efn:pv:", in which
// -n and -v take values. All three rows are bound to RhNotYet.
const ErrorId MsgCmdUsage::UsageAttrib =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 306, "Usage: attrib [-e -f -n value -p -v value] args...");
const ErrorId MsgCmdUsage::UsageAttribute =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 307, "Usage: attribute [-e -f -n value -p -v value] args...");
const ErrorId MsgCmdUsage::UsageTrait =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 308, "Usage: trait [-e -f -n value -p -v value] args...");
// user-branch is served by DmCmdForm with "diof", the same handler used by the client, label, job,
// user and other spec rows.
const ErrorId MsgCmdUsage::UsageBranch =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 309, "Usage: branch [-d -f -i -o] branchname");
// branches, clients, labels and workspaces share the options "m:u:", so both -m max and -u user
// take a value. clients and workspaces also share the handler DmCmdClients.
const ErrorId MsgCmdUsage::UsageBranches =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 310, "Usage: branches [-m max -u user]");
const ErrorId MsgCmdUsage::UsageClients =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 311, "Usage: clients [-m max -u user]");
const ErrorId MsgCmdUsage::UsageLabels =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 312, "Usage: labels [-m max -u user]");
const ErrorId MsgCmdUsage::UsageWorkspaces =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 313, "Usage: workspaces [-m max -u user]");
// change and changelist share DmCmdForm with "diofs" and DM_SETUP_CLIENT. The extra -s is what
// separates them from the other form commands.
const ErrorId MsgCmdUsage::UsageChange =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 314, "Usage: change [-d -i -o -f -s] [args...]");
const ErrorId MsgCmdUsage::UsageChangelist =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 315, "Usage: changelist [-d -i -o -f -s] [args...]");
// The option string "c:itlLm:s:u:" lists -l and -L as separate flags, because getopt letters are
// case-sensitive.
const ErrorId MsgCmdUsage::UsageChangelists =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 316, "Usage: changelists [-c value -i -t -l -L -m value -s value -u value] [args...]");
const ErrorId MsgCmdUsage::UsageChanges =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 317, "Usage: changes [-c value -i -t -l -L -m value -s value -u value] [args...]");
const ErrorId MsgCmdUsage::UsageClient =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 318, "Usage: client [-d -f -i -o -t template] [clientname]");
const ErrorId MsgCmdUsage::UsageWorkspace =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 319, "Usage: workspace [-d -f -i -o -t template] [clientname]");
// The row's count bits FA_ONE | FA_TWO go with the name and the optional value that this text
// shows.
const ErrorId MsgCmdUsage::UsageCounter =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 320, "Usage: counter [ -df ] counter_name [ value ]");
// The counters row has FA_NONE and an empty option string, so this text offers no flags or
// arguments.
const ErrorId MsgCmdUsage::UsageCounters =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 321, "Usage: counters");
const ErrorId MsgCmdUsage::UsageDepot =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 322, "Usage: depot [-d -i -o] depotname");
const ErrorId MsgCmdUsage::UsageDepots =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 323, "Usage: depots");
const ErrorId MsgCmdUsage::UsageDescribe =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 324, "Usage: describe [-s -d value] args...");
const ErrorId MsgCmdUsage::UsageDiff =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 325, "Usage: diff [-d value -f -m value -s value -t] [args...]");
const ErrorId MsgCmdUsage::UsageDiff2 =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 326, "Usage: diff2 [-b value -d value -q -t -u] [args...]");
const ErrorId MsgCmdUsage::UsageDirs =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 327, "Usage: dirs [-C -D -H] args...");
// du and sizes share the handler DmCmdSizes and the options "aqo:s", but keep codes 328 and 331.
const ErrorId MsgCmdUsage::UsageDu =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 328, "Usage: du [-a -s] files...");
const ErrorId MsgCmdUsage::UsageFiles =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 329, "Usage: files [-a] files...");
const ErrorId MsgCmdUsage::UsagePrint =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 330, "Usage: print [-a -q -o localFile] files...");
const ErrorId MsgCmdUsage::UsageSizes =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 331, "Usage: sizes [-a -s] files...");
const ErrorId MsgCmdUsage::UsageFilelog =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 332, "Usage: filelog [-i -l -L -t -m value] args...");
const ErrorId MsgCmdUsage::UsageFix =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 333, "Usage: fix [-c value -d -s value] args...");
const ErrorId MsgCmdUsage::UsageFixes =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 334, "Usage: fixes [-c value -i -j value -m value] [args...]");
// flush, get, refresh and sync (codes 335 to 338) are four names for DmCmdSync with the options
// "fkn". Each row has FA_SOME | FA_DEFAULT and DM_SETUP_CLIENT.
const ErrorId MsgCmdUsage::UsageFlush =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 335, "Usage: flush [-f -n -k] [files...]");
const ErrorId MsgCmdUsage::UsageGet =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 336, "Usage: get [-f -n -k] [files...]");
const ErrorId MsgCmdUsage::UsageRefresh =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 337, "Usage: refresh [-f -n -k] [files...]");
const ErrorId MsgCmdUsage::UsageSync =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 338, "Usage: sync [-f -n -k] [files...]");
const ErrorId MsgCmdUsage::UsageFstat =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 339, "Usage: fstat [-A value -C -c value -e value -l -m value -H -O value -P -R value -s -W] args...");
// got and have share DmCmdHave with an empty option string, so their texts list only the optional
// arguments.
const ErrorId MsgCmdUsage::UsageGot =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 340, "Usage: got [args...]");
const ErrorId MsgCmdUsage::UsageHave =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 341, "Usage: have [args...]");
const ErrorId MsgCmdUsage::UsageGroup =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 342, "Usage: group [-d -i -o] groupname");
// The groups row, "gim:u" with FA_ONE | FA_DEFAULT, is also routed to the authentication server by
// ForwardFunctions.
const ErrorId MsgCmdUsage::UsageGroups =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 343, "Usage: groups [-g -i -u -m max] [user | group]");
// The help row uses RhHelp with DM_SETUP_NONE, as info and the rename and tickets rows do.
const ErrorId MsgCmdUsage::UsageHelp =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 344, "Usage: help [command | topic...]");
const ErrorId MsgCmdUsage::UsageIchanges =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 345, "Usage: ichanges [-b value -n -l -f -s value -r] [args...]");
const ErrorId MsgCmdUsage::UsageInterchanges =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 346, "Usage: interchanges [-b value -n -l -f -s value -r] [args...]");
const ErrorId MsgCmdUsage::UsageIndex =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 347, "Usage: index [-a value -d] arg");
const ErrorId MsgCmdUsage::UsageInfo =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 348, "Usage: info");
// integ and integrate share the options "b:dc:D:hi1oIfns:rtv". -D takes its value attached, which
// is shown here as -D<flag>.
const ErrorId MsgCmdUsage::UsageInteg =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 349, "Usage: integ [ -c changelist# -d -D<flag> -f -h -i -o -n -r -s from -t -v ] [ -b branch to... | from to ]");
const ErrorId MsgCmdUsage::UsageIntegrate =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 350, "Usage: integrate [ -c changelist# -d -D<flag> -f -h -i -o -n -r -s from -t -v ] [ -b branch to... | from to ]");
const ErrorId MsgCmdUsage::UsageInteged =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 351, "Usage: integed [-b value -r] [args...]");
const ErrorId MsgCmdUsage::UsageIntegrated =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 352, "Usage: integrated [-b value -r] [args...]");
const ErrorId MsgCmdUsage::UsageJob =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 353, "Usage: job [-d -f -i -o] [jobname]");
const ErrorId MsgCmdUsage::UsageJobs =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 354, "Usage: jobs [-e jobview -i -l -m max -r -R -s style] [files...]");
const ErrorId MsgCmdUsage::UsageJobspec =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 355, "Usage: jobspec [-i -o -d] arg");
const ErrorId MsgCmdUsage::UsageSpec =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 356, "Usage: spec [-i -o -d] arg");
const ErrorId MsgCmdUsage::UsageLabel =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 357, "Usage: label [-d -f -i -o -t template] labelname");
const ErrorId MsgCmdUsage::UsageLock =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 360, "Usage: lock [-c value] [args...]");
const ErrorId MsgCmdUsage::UsageLogger =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 361, "Usage: logger [-c value -t value]");
// The login row has FA_NONE | FA_ONE and DM_SETUP_BYCOMMAND, and -h takes the host value.
const ErrorId MsgCmdUsage::UsageLogin =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 362, "Usage: login [-a -p -s -h host] [user]");
const ErrorId MsgCmdUsage::UsageLogout =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 363, "Usage: logout [-a] [user]");
const ErrorId MsgCmdUsage::UsageObliterate =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 365, "Usage: obliterate [-y] args...");
const ErrorId MsgCmdUsage::UsageOpened =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 366, "Usage: opened [-a -c value -C value -m value] [args...]");
// passwd and password share DmCmdPasswd with "O:P:", so both old and new passwords arrive as flag
// values.
const ErrorId MsgCmdUsage::UsagePasswd =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 367, "Usage: passwd [-O oldpassword -P newpassword] [user]");
const ErrorId MsgCmdUsage::UsagePassword =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 368, "Usage: password [-O oldpassword -P newpassword] [user]");
// protect, triggers and typemap rows all take "io" with FA_NONE, so their texts show no arguments.
const ErrorId MsgCmdUsage::UsageProtect =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 369, "Usage: protect [-i -o]");
const ErrorId MsgCmdUsage::UsageProtects =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 370, "Usage: protects [-a -g value -h value -m -T value -u value] [args...]");
const ErrorId MsgCmdUsage::UsageReopen =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 371, "Usage: reopen [-c value -t value] args...");
// reresolve and resolve share DmCmdResolve and the options "a.bd:fnotv".
const ErrorId MsgCmdUsage::UsageReresolve =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 372, "Usage: reresolve [ -af -am -as -at -ay -n -o -t -v ] [ files... ]");
const ErrorId MsgCmdUsage::UsageResolve =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 373, "Usage: resolve [ -af -am -as -at -ay -f -n -o -t -v ] [ files... ]");
const ErrorId MsgCmdUsage::UsageResolved =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 374, "Usage: resolved [ -o ] [ files... ]");
// The revert row sets argsUnless to "ac". Per the header, leaving out the files with neither -a
// nor -c brings the missing-argument complaint along with this message.
const ErrorId MsgCmdUsage::UsageRevert =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 375, "Usage: revert [ -a -n -k -c changelist# ] files...");
const ErrorId MsgCmdUsage::UsageReview =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 376, "Usage: review [-c value -t value]");
const ErrorId MsgCmdUsage::UsageReviews =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 377, "Usage: reviews [-c value] [args...]");
const ErrorId MsgCmdUsage::UsageSearch =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 378, "Usage: search args...");
const ErrorId MsgCmdUsage::UsageSnap =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 379, "Usage: snap [-n] args...");
const ErrorId MsgCmdUsage::UsageSubmit =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 380, "Usage: submit [-i -c value -d value -f value -r -t -s] [args...]");
const ErrorId MsgCmdUsage::UsageTriggers =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 381, "Usage: triggers [-i -o]");
const ErrorId MsgCmdUsage::UsageTypemap =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 382, "Usage: typemap [-i -o]");
const ErrorId MsgCmdUsage::UsageUnlock =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 383, "Usage: unlock [-f -c value] [args...]");
const ErrorId MsgCmdUsage::UsageUser =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 384, "Usage: user [-d -f -i -o] [username]");
// The only row in the table with DM_SETUP_RELAXED, and one of the seven names ForwardFunctions
// routes to the authentication server.
const ErrorId MsgCmdUsage::UsageUsers =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 385, "Usage: users [-m max] [user...]");
const ErrorId MsgCmdUsage::UsageVerify =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 386, "Usage: verify [-m value -q -u -v] args...");
const ErrorId MsgCmdUsage::UsageWhere =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 387, "Usage: where [-T value] [args...]");
// Codes 398 and 399. The rename and tickets rows are bound to RhRename and RhTickets, which always
// set RenameHelp or TicketsUpgrade whatever the arguments.
const ErrorId MsgCmdUsage::UsageRename =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 398, "Usage: rename [args...]");
const ErrorId MsgCmdUsage::UsageTickets =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SERVER, 399, "Usage: tickets [args...]");
