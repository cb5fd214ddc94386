#include "dm/history/msghistory.h"

// clang-format off
const ErrorId MsgHistory::HaveLine      = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 700, "%depotFile%#%haveRev% - %localPath%");
const ErrorId MsgHistory::WhereLine     = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 701, "%depotFile% %clientFile% %localPath%");
const ErrorId MsgHistory::FileLine      = KX_MSG(E_INFO, 5, EV_NONE, ES_DM, 702, "%depotFile%#%rev% - %action% change %change% (%type%)");
const ErrorId MsgHistory::PrintHeader   = KX_MSG(E_INFO, 5, EV_NONE, ES_DM, 703, "%depotFile%#%rev% - %action% change %change% (%type%)");
const ErrorId MsgHistory::DirLine       = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 704, "%dirName%");
const ErrorId MsgHistory::SizeLine      = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 705, "%depotFile%#%rev% %fileSize% bytes");
const ErrorId MsgHistory::SizeSum       = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 706, "%path% %fileCount% files %fileSize% bytes");
const ErrorId MsgHistory::VerifyOk      = KX_MSG(E_INFO, 6, EV_NONE, ES_DM, 707, "%depotFile%#%rev% - %action% change %change% (%type%) %digest%");
const ErrorId MsgHistory::VerifyBad     = KX_MSG(E_FAILED, 7, EV_FAULT, ES_DM, 708, "%depotFile%#%rev% - %action% change %change% (%type%) %digest% BAD! (%actual%)");
const ErrorId MsgHistory::VerifyMissing = KX_MSG(E_FAILED, 5, EV_FAULT, ES_DM, 709, "%depotFile%#%rev% - %action% change %change% (%type%) MISSING!");
const ErrorId MsgHistory::AnnotateLine  = KX_MSG(E_INFO, 2, EV_NONE, ES_DM, 710, "%revs%: %line%");
const ErrorId MsgHistory::NoDatabase    = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DM, 711, "The database is not open.");
// clang-format on
