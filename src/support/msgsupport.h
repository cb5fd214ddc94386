// Messages of the support library.  Operating-system ones (ES_OS codes
// 1-99) and support ones (ES_SUPP codes 0-199).  Other ES_SUPP ranges:
// options and flags 200-299, character sets 300-399, forms 400-599.
#pragma once

#include "support/errorid.h"

struct MsgSupport {
  static const ErrorId NoParm;
  static const ErrorId OsError;
  static const ErrorId TooManyHandles;
  static const ErrorId NoSuchHandle;
  static const ErrorId DeletedHandle;

  // Character sets and translation.
  static const ErrorId NoCharSetCvt;
  static const ErrorId TableNotUnicode;
  static const ErrorId DbNotUnicode;
};
