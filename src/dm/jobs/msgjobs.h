// Messages of job indexing and job views (ES_DM codes 700-799).
#pragma once

#include "support/errorid.h"

struct MsgJobs {
  static const ErrorId ExprParseError;   // "Expression parse error at '%line%'."
  static const ErrorId NotThere;         // "Can't handle ^ (not) operator there."
  static const ErrorId BadDate;          // "Invalid date '%date%'; use yyyy/mm/dd[:hh:mm:ss]."
  static const ErrorId DateOutOfRange;   // "Date '%date%' can't be stored; ..."
};
