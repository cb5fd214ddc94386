/*
 * Defines the labelsync and tag messages that msglabels.h declares. Each is a KX_MSG of severity,
 * a number equal to the count of %fields% in its text, generic code, the ES_DM subsystem, a code
 * from 360 to 370, and the text itself.
 */
#include "dm/files/msglabels.h"

// clang-format off
const ErrorId MsgLabels::UsageLabelsync = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 360, "Usage: labelsync [-a -d -f -n -s] -l label [file[revision] ...]");
const ErrorId MsgLabels::UsageTag       = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 361, "Usage: tag [-a -d -f -n -s] -l label file[revision] ...");
const ErrorId MsgLabels::Added          = KX_MSG(E_INFO, 2, EV_NONE, ES_DM, 362, "%depotFile%%rev% - added");
const ErrorId MsgLabels::Updated        = KX_MSG(E_INFO, 2, EV_NONE, ES_DM, 363, "%depotFile%%rev% - updated");
const ErrorId MsgLabels::Deleted        = KX_MSG(E_INFO, 2, EV_NONE, ES_DM, 364, "%depotFile%%rev% - deleted");
const ErrorId MsgLabels::Unknown        = KX_MSG(E_FAILED, 1, EV_UNKNOWN, ES_DM, 365, "Label '%label%' unknown - use 'label' command to create it.");
// The \n splits this refusal into two lines. EV_PROTECT, unlike the EV_UNKNOWN that Unknown uses,
// keeps it apart from a label that is not found.
const ErrorId MsgLabels::Locked         = KX_MSG(E_FAILED, 1, EV_PROTECT, ES_DM, 366, "Can't modify locked label '%label%'.\nIts owner must first set 'Options: unlocked' with the 'label' command.");
const ErrorId MsgLabels::Automatic      = KX_MSG(E_FAILED, 1, EV_ILLEGAL, ES_DM, 367, "Label '%label%' has a Revision field and holds no files of its own.\nClear its Revision with the 'label' command to tag files.");
const ErrorId MsgLabels::InSync         = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 368, "[%argc% - label in sync|Label in sync].");
const ErrorId MsgLabels::NotInLabelView = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 369, "[%argc% - file(s)|File(s)] not in label view.");
// Four fields are filled in order: the label name, then the added, updated and deleted counts.
const ErrorId MsgLabels::Summary        = KX_MSG(E_INFO, 4, EV_NONE, ES_DM, 370, "Label %label%: %added% added, %updated% updated, %deleted% deleted.");
// clang-format on
