#include "dm/admin/msgadmin.h"

// clang-format off
const ErrorId MsgAdmin::TooDangerous   = KX_MSG(E_FAILED, 1, EV_ILLEGAL, ES_DM, 1, "Too dangerous to touch counter '%counter%'.");
const ErrorId MsgAdmin::NoSuchCounter  = KX_MSG(E_FAILED, 1, EV_UNKNOWN, ES_DM, 2, "No such counter '%counter%'.");
const ErrorId MsgAdmin::CounterDeleted = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 3, "Counter %counterName% deleted.");
const ErrorId MsgAdmin::CounterSet     = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 4, "Counter %counterName% set.");
const ErrorId MsgAdmin::CounterValue   = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 5, "%counterValue%");
const ErrorId MsgAdmin::CounterList    = KX_MSG(E_INFO, 2, EV_NONE, ES_DM, 6, "%counterName% = %counterValue%");
const ErrorId MsgAdmin::NoDatabase     = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DM, 7, "The database is not open.");
// clang-format on
