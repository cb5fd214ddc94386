// Messages of the support subsystem (ES_SUPP).  Codes 0-199 belong to
// support/, 200-399 to sys/ file and path messages, 400-599 to spec/ forms.
#pragma once

#include "support/errorid.h"

struct MsgSupport {
  static const ErrorId NoParm;
  static const ErrorId OsError;
  static const ErrorId TooManyHandles;
  static const ErrorId NoSuchHandle;
  static const ErrorId DeletedHandle;
};
