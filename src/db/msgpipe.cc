/*
 * Defines the MsgPipe messages for query pipes and upgrades with KX_MSG, in the same form as
 * msgdb.cc, where each count matches the %...% parameters of its text.
 */
#include "db/msgpipe.h"

const ErrorId MsgPipe::NoPosition =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 600, "Position against non-positionable pipe!");
const ErrorId MsgPipe::NoProbe =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 601, "Probe against non-probing pipe!");
const ErrorId MsgPipe::DoubleRelease =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 602, "Double DbPipeDb::Release()!");
const ErrorId MsgPipe::MapCheckRejected =
    KX_MSG(E_FAILED, 0, EV_TOOBIG, ES_DB, 603, "MapCheck rejected too many rows.");
// Same text as MsgDb::KeysIncompatible, but code 604; DbMatchSpec::Parse raises this one with the
// left and the right field name.
const ErrorId MsgPipe::KeysIncompatible =
    KX_MSG(E_FATAL, 2, EV_FAULT, ES_DB, 604, "Keys %key% %key2% have incompatible length/type!");
const ErrorId MsgPipe::TooManyKeys = KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 605, "Too many keys!");
const ErrorId MsgPipe::BadSpec =
    KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 606, "Bad field specification '%spec%'!");
// DbPipe::ReasonText uses this text directly through .fmt, which works only because it has no
// parameters to fill.
const ErrorId MsgPipe::NoReason = KX_MSG(E_INFO, 0, EV_NONE, ES_DB, 607, "(no reason)");

const ErrorId MsgPipe::PastLevel =
    KX_MSG(E_FAILED, 2, EV_UPGRADE, ES_DB, 700,
           "Database is at upgrade level %level% past this server's level %level2%.");
// Both upgrade-level messages take the database's level first and the server's level second.
const ErrorId MsgPipe::OldLevel =
    KX_MSG(E_FAILED, 2, EV_UPGRADE, ES_DB, 701,
           "Database is at old upgrade level %level%.  Use 'kxd -xu' to upgrade to level %level2%.");
const ErrorId MsgPipe::UpgradesDone = KX_MSG(E_INFO, 0, EV_NONE, ES_DB, 702, "...upgrades done");
const ErrorId MsgPipe::UpgradeOptions = KX_MSG(E_INFO, 0, EV_NONE, ES_DB, 703, "Upgrade options are:");
const ErrorId MsgPipe::CheckPair = KX_MSG(E_INFO, 2, EV_NONE, ES_DB, 704, "Check %table%/%table2%...");
const ErrorId MsgPipe::Inconsistent =
    KX_MSG(E_WARN, 2, EV_ADMIN, ES_DB, 705, "%table%/%table2% inconsistencies found.");
const ErrorId MsgPipe::UnknownStep =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_DB, 706, "Unknown upgrade step '%name%'.");
