#include "support/msgsupport.h"

const ErrorId MsgSupport::NoParm = KX_MSG(E_FATAL, 1, EV_NONE, ES_SUPP, 1,
                                          "Required parameter '%arg%' not set!");
const ErrorId MsgSupport::OsError = KX_MSG(E_FAILED, 3, EV_FAULT, ES_OS, 1,
                                           "%operation%: %arg%: %errmsg%");
const ErrorId MsgSupport::TooManyHandles =
    KX_MSG(E_FATAL, 1, EV_FAULT, ES_OS, 2, "%handle%: too many handles!");
const ErrorId MsgSupport::NoSuchHandle =
    KX_MSG(E_FATAL, 1, EV_FAULT, ES_OS, 3, "%handle%: no such handle!");
const ErrorId MsgSupport::DeletedHandle =
    KX_MSG(E_FATAL, 1, EV_FAULT, ES_OS, 4, "%handle%: deleted handled!");
