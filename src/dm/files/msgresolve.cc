/*
 * Defines the resolve and resolved messages declared in msgresolve.h, codes 480 to 492 of ES_DM.
 * Each second KX_MSG argument equals the count of %fields% in its text, such as 5 for
 * MergingBase's localPath, fromFile, fromRev, baseFile and baseRev.
 */
#include "dm/files/msgresolve.h"

// clang-format off
const ErrorId MsgResolve::MergingBase  = KX_MSG(E_INFO, 5, EV_NONE, ES_DM, 480, "%localPath% - merging %fromFile%%fromRev% using base %baseFile%%baseRev%");
const ErrorId MsgResolve::Merging      = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 481, "%localPath% - merging %fromFile%%fromRev%");
const ErrorId MsgResolve::MergingTypes = KX_MSG(E_INFO, 5, EV_NONE, ES_DM, 482, "%localPath% - %baseType%/%headType% merge %fromFile%%fromRev%");
const ErrorId MsgResolve::NoResolve    = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 483, "[%argc% - no|No] file(s) to resolve.");
const ErrorId MsgResolve::ResolvedHow  = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 484, "%toFile% - %how% %fromFile%");
const ErrorId MsgResolve::Skipped      = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 485, "%toFile% - resolve skipped.");
// Both client-capability failures take no fields, so their second argument is 0.
const ErrorId MsgResolve::NoVFlag      = KX_MSG(E_FAILED, 0, EV_CLIENT, ES_DM, 487, "Your client doesn't support the -v flag.");
const ErrorId MsgResolve::NoAsFlag     = KX_MSG(E_FAILED, 0, EV_CLIENT, ES_DM, 488, "Your client doesn't support the -as flag.");
// %mode% holds what followed -a, so a mode of z reads as "Invalid option: -az."
const ErrorId MsgResolve::BadMode      = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 489, "Invalid option: -a%mode%.");
const ErrorId MsgResolve::ResolvedLine = KX_MSG(E_INFO, 4, EV_NONE, ES_DM, 490, "%localPath% - %how% %fromFile%%fromRev%");
// This is ResolvedLine plus the base file and revision, which is why it takes 6 fields against 4.
const ErrorId MsgResolve::ResolvedBase = KX_MSG(E_INFO, 6, EV_NONE, ES_DM, 491, "%localPath% - %how% %fromFile%%fromRev% using base %baseFile%%baseRev%");
const ErrorId MsgResolve::NoResolved   = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 492, "[%argc% - no|No] file(s) resolved.");
// clang-format on
