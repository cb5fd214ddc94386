/*
 * Defines the diff and merge message ids that msgdiff.h declares. Each is built by KX_MSG from a
 * severity, an argument count, a generic code, the ES_LBR subsystem, a unique code and a text.
 */
#include "diff/msgdiff.h"

const ErrorId MsgDiff::NoOutput =
    KX_MSG(E_FAILED, 0, EV_FAULT, ES_LBR, 501, "Diff output not opened!");

// The argument count equals the number of %...% slots in the text: 1 here, and 0 for NoOutput and
// MergeFailed.
const ErrorId MsgDiff::ScriptBadCommand = KX_MSG(
    E_FAILED, 1, EV_FAULT, ES_LBR, 520, "Edit script line '%line%' bogus!");
const ErrorId MsgDiff::ScriptOutOfOrder =
    KX_MSG(E_FAILED, 1, EV_FAULT, ES_LBR, 521,
           "Edit script line %line% out of order!");
const ErrorId MsgDiff::ScriptPastEnd = KX_MSG(
    E_FAILED, 1, EV_FAULT, ES_LBR, 522, "Edit script line %line% past end of file!");
const ErrorId MsgDiff::ScriptShortText =
    KX_MSG(E_FAILED, 1, EV_FAULT, ES_LBR, 523,
           "Edit script text of command %line% ends early!");

const ErrorId MsgDiff::MergeFailed =
    KX_MSG(E_FAILED, 0, EV_FAULT, ES_LBR, 600, "Librarian merge failed.");
const ErrorId MsgDiff::MergeNoUpload =
    KX_MSG(E_FAILED, 1, EV_FAULT, ES_LBR, 601,
           "No merge upload open under handle '%handle%'!");
