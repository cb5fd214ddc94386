/*
 * Defines the error messages declared in msgsys.h, each a constant ErrorId built by KX_MSG from
 * E_FAILED, an argument count, an EV_ value, the subsystem ES_OS and a code. The codes are grouped
 * by tens: 100 for paths, the 110s for gzip streams, the 120s for character-set translation and
 * the 130s for AppleSingle/Double files.
 */
#include "sys/msgsys.h"

// The argument count is 1 exactly where the text holds one %arg%, and CreatePath supplies the OS
// name for it. This is the only message marked EV_CONFIG; all the others are EV_FAULT.
const ErrorId MsgSys::BadOsForPaths = KX_MSG(
    E_FAILED, 1, EV_CONFIG, ES_OS, 100, "Don't know how to translate paths for OS '%arg%'!");

const ErrorId MsgSys::GzipMagic =
    KX_MSG(E_FAILED, 0, EV_FAULT, ES_OS, 110, "Gzip magic header wrong!");
const ErrorId MsgSys::InflateInit =
    KX_MSG(E_FAILED, 0, EV_FAULT, ES_OS, 111, "InflateInit failed!");
const ErrorId MsgSys::Inflate = KX_MSG(E_FAILED, 0, EV_FAULT, ES_OS, 112, "Inflate failed!");
const ErrorId MsgSys::DeflateInit =
    KX_MSG(E_FAILED, 0, EV_FAULT, ES_OS, 113, "DeflateInit failed!");
const ErrorId MsgSys::DeflateEnd =
    KX_MSG(E_FAILED, 0, EV_FAULT, ES_OS, 114, "DeflateEnd failed!");
const ErrorId MsgSys::Deflate = KX_MSG(E_FAILED, 0, EV_FAULT, ES_OS, 115, "Deflate failed!");

// Here %arg% is a line number within the file content being translated.
const ErrorId MsgSys::TranslateFailed = KX_MSG(
    E_FAILED, 1, EV_FAULT, ES_OS, 120, "Translation of file content failed near line %arg%");
const ErrorId MsgSys::PartialChar =
    KX_MSG(E_FAILED, 0, EV_FAULT, ES_OS, 121, "Partial character in translation");

const ErrorId MsgSys::AppleReadHeader =
    KX_MSG(E_FAILED, 0, EV_FAULT, ES_OS, 130, "Unable to read AppleDouble Header.");
const ErrorId MsgSys::AppleReadData =
    KX_MSG(E_FAILED, 0, EV_FAULT, ES_OS, 131, "Unable to read AppleDouble Data.");
const ErrorId MsgSys::AppleWriteHeader =
    KX_MSG(E_FAILED, 0, EV_FAULT, ES_OS, 132, "Unable to write AppleDouble Header.");
const ErrorId MsgSys::AppleBadHeader =
    KX_MSG(E_FAILED, 0, EV_FAULT, ES_OS, 133, "Bad AppleSingle/Double header.");
const ErrorId MsgSys::AppleCorrupted =
    KX_MSG(E_FAILED, 0, EV_FAULT, ES_OS, 134, "AppleSingle/Double corrupted.");
const ErrorId MsgSys::AppleNoHandler =
    KX_MSG(E_FAILED, 0, EV_FAULT, ES_OS, 135, "Missing AppleSingle/Double handler.");
const ErrorId MsgSys::AppleShortData =
    KX_MSG(E_FAILED, 0, EV_FAULT, ES_OS, 136, "Premature end of AppleSingle/Double data.");
