/*
 * Defines the texts of the messages MsgHistory declares; each KX_MSG gives a severity, a count
 * that matches the number of %name% slots in its text, a generic code, the ES_DM subsystem and a
 * code from 720 to 731. Callers fill the slots in text order by streaming values into the Error.
 */
#include "dm/history/msghistory.h"

// clang-format off
const ErrorId MsgHistory::HaveLine      = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 720, "%depotFile%#%haveRev% - %localPath%");
const ErrorId MsgHistory::WhereLine     = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 721, "%depotFile% %clientFile% %localPath%");
const ErrorId MsgHistory::FileLine      = KX_MSG(E_INFO, 5, EV_NONE, ES_DM, 722, "%depotFile%#%rev% - %action% change %change% (%type%)");
// Same text as FileLine but its own code, 723.
const ErrorId MsgHistory::PrintHeader   = KX_MSG(E_INFO, 5, EV_NONE, ES_DM, 723, "%depotFile%#%rev% - %action% change %change% (%type%)");
const ErrorId MsgHistory::DirLine       = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 724, "%dirName%");
const ErrorId MsgHistory::SizeLine      = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 725, "%depotFile%#%rev% %fileSize% bytes");
const ErrorId MsgHistory::SizeSum       = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 726, "%path% %fileCount% files %fileSize% bytes");
const ErrorId MsgHistory::VerifyOk      = KX_MSG(E_INFO, 6, EV_NONE, ES_DM, 727, "%depotFile%#%rev% - %action% change %change% (%type%) %digest%");
// VerifyBad and VerifyMissing are E_FAILED with EV_FAULT, so verify reports them as errors.
// VerifyBad takes the stored digest in %digest% and the recomputed one in %actual%.
const ErrorId MsgHistory::VerifyBad     = KX_MSG(E_FAILED, 7, EV_FAULT, ES_DM, 728, "%depotFile%#%rev% - %action% change %change% (%type%) %digest% BAD! (%actual%)");
const ErrorId MsgHistory::VerifyMissing = KX_MSG(E_FAILED, 5, EV_FAULT, ES_DM, 729, "%depotFile%#%rev% - %action% change %change% (%type%) MISSING!");
const ErrorId MsgHistory::AnnotateLine  = KX_MSG(E_INFO, 2, EV_NONE, ES_DM, 730, "%revs%: %line%");
// Takes no values: count 0.
const ErrorId MsgHistory::NoDatabase    = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DM, 731, "The database is not open.");
// clang-format on
