/*
 * Defines the message ids of the counters and monitor commands, ES_DM codes 1 to 18. The count
 * after the kind matches the number of %name% placeholders, nine for MonitorLine, and the values
 * streamed after Error::Set fill them in order.
 */
#include "dm/admin/msgadmin.h"

// clang-format off
const ErrorId MsgAdmin::TooDangerous   = KX_MSG(E_FAILED, 1, EV_ILLEGAL, ES_DM, 1, "Too dangerous to touch counter '%counter%'.");
const ErrorId MsgAdmin::NoSuchCounter  = KX_MSG(E_FAILED, 1, EV_UNKNOWN, ES_DM, 2, "No such counter '%counter%'.");
const ErrorId MsgAdmin::CounterDeleted = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 3, "Counter %counterName% deleted.");
const ErrorId MsgAdmin::CounterSet     = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 4, "Counter %counterName% set.");
const ErrorId MsgAdmin::CounterValue   = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 5, "%counterValue%");
const ErrorId MsgAdmin::CounterList    = KX_MSG(E_INFO, 2, EV_NONE, ES_DM, 6, "%counterName% = %counterValue%");
const ErrorId MsgAdmin::NoDatabase     = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DM, 7, "The database is not open.");
// Sent for every monitor subcommand while PolicyMonitor::Level returns 0.
const ErrorId MsgAdmin::MonitorDisabled = KX_MSG(E_FAILED, 0, EV_ADMIN, ES_DM, 8, "Monitor not currently enabled.");
// Used both for an id SessionId cannot parse and for a valid id with no record.
const ErrorId MsgAdmin::BadSessionId    = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 9, "Invalid session identifier: %id%");
const ErrorId MsgAdmin::ProcessCleared  = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 10, "** process '%id%' record cleared **");
const ErrorId MsgAdmin::ProcessMarked   = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 11, "** process '%id%' marked for termination **");
// The 10 seconds appear only in the text; monitor sends this message when Terminate returns
// PMT_TOO_YOUNG.
const ErrorId MsgAdmin::ProcessTooYoung = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 12, "** process '%id%' can't terminate, runtime < 10 seconds **");
// Arguments are streamed in order: id, prog, host, runstate, user, client, elapsed, function,
// args. Without -e, Show passes empty prog, host and client, and without -a it passes empty args.
const ErrorId MsgAdmin::MonitorLine     = KX_MSG(E_INFO, 9, EV_NONE, ES_DM, 13, "%id% [%prog% ][%host%][%runstate%|T] %user% [%client% ]%elapsed% %function% %args%");
const ErrorId MsgAdmin::UsageMonitor          = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 14, "Usage: monitor { show | terminate | clear }");
const ErrorId MsgAdmin::UsageMonitorShow      = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 15, "Usage: monitor show [ -a -l -e ]");
const ErrorId MsgAdmin::UsageMonitorClear     = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 16, "Usage: monitor clear [arg]");
const ErrorId MsgAdmin::UsageMonitorTerminate = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 17, "Usage: monitor terminate [arg]");
// The bounds are those of a 32-bit signed int.
const ErrorId MsgAdmin::CounterRange = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 18, "Counter value '%value%' is out of range: a counter holds a whole number from -2147483648 to 2147483647.");
// clang-format on
