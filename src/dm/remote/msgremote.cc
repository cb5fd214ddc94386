/*
 * Defines each MsgRemote ErrorId through M. The macro passes the severity, argument count, generic
 * category, ES_DM code and text to KX_MSG. The argument count matches the number of %name% slots
 * in the text, and those slots are filled in the order values are streamed into the Error. Codes
 * 1000 to 1007 are used by the requesting side and 1010 to 1014 by the serving side.
 */
#include "dm/remote/msgremote.h"

#define M(name, sev, argc, gen, code, text) \
  const ErrorId MsgRemote::name = KX_MSG(sev, argc, gen, ES_DM, code, text)

M(DbFailed, E_FAILED, 1, EV_COMM, 1000, "Remote depot '%depot%' database access failed.");
M(ArchiveFailed, E_FAILED, 1, EV_COMM, 1001, "Remote depot '%depot%' archive access failed.");
M(CaseMismatch, E_FAILED, 0, EV_NOTYET, 1002,
  "Remote depot access is not supported between UNIX and NT prior to 99.2.");
// Open fills the first slot with empty text and the second with the address.
M(SelfAddress, E_FAILED, 2, EV_CONFIG, 1003,
  "Remote depot '%depot%' address %address% leads back to this server; not followed.");
M(NoAddress, E_FAILED, 2, EV_CONFIG, 1004,
  "Remote depot '%depot%' has no usable TCP address ('%address%').");
M(BadAnswer, E_FAILED, 1, EV_COMM, 1005, "The remote server sent a damaged %function% answer.");
M(TooLarge, E_FAILED, 1, EV_TOOBIG, 1006,
  "The remote server's answer is larger than this server accepts (%limit%).");
M(Unexpected, E_FAILED, 1, EV_COMM, 1007,
  "The remote server called '%function%', which a remote depot request does not take.");
M(TableNotServed, E_FAILED, 1, EV_PROTECT, 1010, "Table %table% is not served to remote depots.");
M(BadStartKey, E_FAILED, 1, EV_USAGE, 1011, "Remote request for %table% has a damaged start key.");
M(BadVersion, E_FAILED, 2, EV_USAGE, 1012,
  "Remote request for %table% asks for record version %version%, which this server cannot write.");
M(BadConfirm, E_FAILED, 1, EV_USAGE, 1013,
  "Remote request names '%function%' for its answers; only the remote-depot answer functions are called.");
M(NoSuchArchive, E_FAILED, 2, EV_PROTECT, 1014,
  "No revision readable by remote depots is stored in %lbrFile% %lbrRev%.");
