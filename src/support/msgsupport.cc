/*
 * Defines the support library's message identifiers, each built by KX_MSG from a severity, a
 * count, a category, a subsystem, a code within it and a format. In each entry here the count
 * equals the number of %name% fields in the format: OsError has 3 for operation, arg and errmsg.
 */
#include "support/msgsupport.h"

const ErrorId MsgSupport::NoParm = KX_MSG(E_FATAL, 1, EV_NONE, ES_SUPP, 1,
                                          "Required parameter '%arg%' not set!");
const ErrorId MsgSupport::OsError = KX_MSG(E_FAILED, 3, EV_FAULT, ES_OS, 1,
                                           "%operation%: %arg%: %errmsg%");
// Codes 2 to 4 in ES_OS follow OsError's 1. HandleTable streams the handle name into %handle%.
const ErrorId MsgSupport::TooManyHandles =
    KX_MSG(E_FATAL, 1, EV_FAULT, ES_OS, 2, "%handle%: too many handles!");
const ErrorId MsgSupport::NoSuchHandle =
    KX_MSG(E_FATAL, 1, EV_FAULT, ES_OS, 3, "%handle%: no such handle!");
const ErrorId MsgSupport::DeletedHandle =
    KX_MSG(E_FATAL, 1, EV_FAULT, ES_OS, 4, "%handle%: deleted handled!");

const ErrorId MsgSupport::NoCharSetCvt =
    KX_MSG(E_FAILED, 2, EV_CONFIG, ES_SUPP, 300,
           "Unable to translate between character sets %from% and %to%.");
const ErrorId MsgSupport::TableNotUnicode =
    KX_MSG(E_INFO, 2, EV_NONE, ES_SUPP, 303, "Table %table% has %count% rows with invalid UTF8.");
const ErrorId MsgSupport::DbNotUnicode =
    KX_MSG(E_FAILED, 1, EV_ADMIN, ES_SUPP, 304,
           "Database has %value% tables with non-UTF8 text and can't be switched to Unicode mode.");
