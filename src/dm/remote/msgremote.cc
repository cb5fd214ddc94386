#include "dm/remote/msgremote.h"

#define M(name, sev, argc, gen, code, text) \
  const ErrorId MsgRemote::name = KX_MSG(sev, argc, gen, ES_DM, code, text)

M(DbFailed, E_FAILED, 1, EV_COMM, 960, "Remote depot '%depot%' database access failed.");
M(ArchiveFailed, E_FAILED, 1, EV_COMM, 961, "Remote depot '%depot%' archive access failed.");
M(CaseMismatch, E_FAILED, 0, EV_NOTYET, 962,
  "Remote depot access is not supported between UNIX and NT prior to 99.2.");
M(SelfAddress, E_FAILED, 2, EV_CONFIG, 963,
  "Remote depot '%depot%' address %address% leads back to this server; not followed.");
M(NoAddress, E_FAILED, 2, EV_CONFIG, 964,
  "Remote depot '%depot%' has no usable TCP address ('%address%').");
M(BadAnswer, E_FAILED, 1, EV_COMM, 965, "The remote server sent a damaged %function% answer.");
M(TooLarge, E_FAILED, 1, EV_TOOBIG, 966,
  "The remote server's answer is larger than this server accepts (%limit%).");
M(Unexpected, E_FAILED, 1, EV_COMM, 967,
  "The remote server called '%function%', which a remote depot request does not take.");
M(TableNotServed, E_FAILED, 1, EV_PROTECT, 980, "Table %table% is not served to remote depots.");
M(BadStartKey, E_FAILED, 1, EV_USAGE, 981, "Remote request for %table% has a damaged start key.");
M(BadVersion, E_FAILED, 2, EV_USAGE, 982,
  "Remote request for %table% asks for record version %version%, which this server cannot write.");
M(BadConfirm, E_FAILED, 1, EV_USAGE, 983,
  "Remote request names '%function%' for its answers; only the remote-depot answer functions are called.");
M(NoSuchArchive, E_FAILED, 2, EV_PROTECT, 984,
  "No revision readable by remote depots is stored in %lbrFile% %lbrRev%.");
