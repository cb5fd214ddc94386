/*
 * Defines every MsgFiles message as a KX_MSG constant: a severity (E_FAILED, E_WARN or E_INFO), a
 * count, a generic kind, the ES_DM subsystem, a numeric code and a text with %name% fields.
 * Callers reach these constants through the MsgFiles struct. Beyond the codes and texts they hold,
 * the constants share no state. The order of entries here is not the order of their codes.
 */
#include "dm/files/msgfiles.h"

// clang-format off
const ErrorId MsgFiles::BadRevSpec        = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 600, "Unintelligible revision specification '%arg%'.");
// In every entry, the second value equals the number of distinct %name% fields in the text: here
// one, %max%. When a field is added to or dropped from a text, that value should change with it.
const ErrorId MsgFiles::TooManySpecs      = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 601, "Too many revision specifications (max %max%).");
const ErrorId MsgFiles::BadAtSpec         = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 602, "Invalid changelist/client/label/date '@%arg%'.");
// Zero fields, so the count is 0. The same holds for NoRevAllowed, NoRangeAllowed and
// ClientFailed.
const ErrorId MsgFiles::PendingChange     = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 603, "Can't use a pending changelist number for this command.");
const ErrorId MsgFiles::NoRelative        = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 604, "Can't yet do relative operations on '%rev%'.");
const ErrorId MsgFiles::AutoLabelLoop     = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 605, "Too many automatic labels (label '%label%' may refer to itself).");
const ErrorId MsgFiles::NoRevAllowed      = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 606, "A revision specification (# or @) cannot be used here.");
const ErrorId MsgFiles::NoRangeAllowed    = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 607, "A revision range cannot be used here.");
// Two fields (%path%, %client%), so the count is 2. The kind is EV_CONTEXT, not the EV_USAGE of
// the argument errors above.
const ErrorId MsgFiles::NotUnderRoot      = KX_MSG(E_FAILED, 2, EV_CONTEXT, ES_DM, 608, "Path '%path%' is not under client '%client%'.");
const ErrorId MsgFiles::NoClient          = KX_MSG(E_FAILED, 1, EV_UNKNOWN, ES_DM, 609, "Client '%client%' unknown - use 'client' command to create it.");
const ErrorId MsgFiles::BadPath           = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 610, "Invalid file name '%path%'.");
// The bracket holds two wordings split by "|": the first carries %argc%, the second does not.
// These "nothing matched" results are E_WARN with EV_EMPTY, not failures.
const ErrorId MsgFiles::NotInView         = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 620, "[%argc% - file(s)|File(s)] not in client view.");
const ErrorId MsgFiles::Protected         = KX_MSG(E_WARN, 1, EV_PROTECT, ES_DM, 621, "[%argc% - protected|Protected] namespace - access denied.");
const ErrorId MsgFiles::NoSuchFiles       = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 622, "[%argc% - no|No] such file(s).");
const ErrorId MsgFiles::NoRevision        = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 623, "[%argc% - no|No] file(s) at that revision.");
const ErrorId MsgFiles::UpToDate          = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 624, "[%argc% - file(s)|File(s)] up-to-date.");
const ErrorId MsgFiles::NotOnClient       = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 625, "[%argc% - file(s)|File(s)] not on client.");
const ErrorId MsgFiles::CantMapArchive    = KX_MSG(E_FAILED, 1, EV_FAULT, ES_DM, 630, "Can't map %lbrFile% to archive!");
const ErrorId MsgFiles::BadArchivePath    = KX_MSG(E_FAILED, 1, EV_ILLEGAL, ES_DM, 631, "Archive path '%lbrFile%' is not a plain path under the server root.");
// In the C string, "\\" is one backslash, so the text shows "(\)". Code 611 sits out of numeric
// order, after 631, so a new code must be checked against the whole list, not just the last entry.
const ErrorId MsgFiles::NameBackslash     = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 611, "Backslashes (\\) not allowed in file name '%depotFile%'.");
// Three fields (%max%, %part%, %filePart%), so the count is 3.
const ErrorId MsgFiles::NameTooLong       = KX_MSG(E_FAILED, 3, EV_USAGE, ES_DM, 612, "File name too long: an archive path holds at most %max% bytes, %part% in a directory name and %filePart% in a file name.");
// Sync lines are E_INFO with EV_NONE. The revision field follows %depotFile% with no space in the
// text.
const ErrorId MsgFiles::SyncAdd           = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 640, "%depotFile%%depotRev% - added as %localPath%");
const ErrorId MsgFiles::SyncDelete        = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 641, "%depotFile%%haveRev% - deleted as %localPath%");
const ErrorId MsgFiles::SyncReplace       = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 642, "%depotFile%%depotRev% - replacing %localPath%");
const ErrorId MsgFiles::SyncCantDelete    = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 643, "%depotFile%%workRev% - is opened for %action% and can't be deleted");
const ErrorId MsgFiles::SyncCantReplace   = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 644, "%depotFile%%workRev% - is opened for %action% and can't be replaced");
const ErrorId MsgFiles::SyncUpdate        = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 645, "%depotFile%%depotRev% - updating %localPath%");
const ErrorId MsgFiles::SyncRefresh       = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 646, "%depotFile%%depotRev% - refreshing %localPath%");
const ErrorId MsgFiles::SyncOpenedSame    = KX_MSG(E_INFO, 2, EV_NONE, ES_DM, 647, "%depotFile%%workRev% - is opened and not being changed");
const ErrorId MsgFiles::SyncOpenedNotChanged = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 648, "%depotFile%%workRev% - is opened for %action% - not changed");
const ErrorId MsgFiles::SyncOpenedLater   = KX_MSG(E_INFO, 2, EV_NONE, ES_DM, 649, "%depotFile%%workRev% - is opened at a later revision - not changed");
// Code 654 comes before 650 in this list. The codes are still unique across the file.
const ErrorId MsgFiles::SyncDeleteMoved   = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 654, "%depotFile% - now opened for delete at %depotRev% (was %workRev%)");
const ErrorId MsgFiles::SyncUpToDate      = KX_MSG(E_INFO, 2, EV_NONE, ES_DM, 650, "%depotFile%%haveRev% - is up-to-date");
const ErrorId MsgFiles::ClientFailed      = KX_MSG(E_FAILED, 0, EV_CLIENT, ES_DM, 651, "Client side operation(s) failed.  Command aborted.");
// No fields. The text names a help command and does not name the confirmation it reports.
const ErrorId MsgFiles::BadHaveRec        = KX_MSG(E_FAILED, 0, EV_ILLEGAL, ES_DM, 652, "Illegal command usage.  Try 'kx help' for info.");
// clang-format on
