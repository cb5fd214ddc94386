/*
 * Defines the message identifiers declared in msgjobs.h, each with its subsystem code and format
 * text. The second value equals the number of %name% placeholders, which are filled by the
 * arguments given with <<.
 */
#include "dm/jobs/msgjobs.h"

// clang-format off
const ErrorId MsgJobs::ExprParseError = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 700, "Expression parse error at '%line%'.");
const ErrorId MsgJobs::NotThere       = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 701, "Can't handle ^ (not) operator there.");
const ErrorId MsgJobs::DateOutOfRange = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 719, "Date '%date%' can't be stored; job dates run from 1901/12/14 to 2038/01/19.");
const ErrorId MsgJobs::BadDate        = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 702, "Invalid date '%date%'; use yyyy/mm/dd[:hh:mm:ss].");
// clang-format on
