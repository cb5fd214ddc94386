/*
 * Defines the view-map messages that MsgMap declares; each KX_MSG gives a severity, a count
 * matching the %name% fields in its text, a category, the ES_DM subsystem, a code and the text.
 */
#include "map/msgmap.h"

const ErrorId MsgMap::TooManyStars =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 800, "Too many *'s in '%arg%'.");
const ErrorId MsgMap::DuplicateWild =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 801, "Duplicate wildcards in '%arg%'.");
const ErrorId MsgMap::TooManyDots =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 802, "Only three ... permitted in '%arg%'.");
const ErrorId MsgMap::Juxtaposed = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 803,
                                          "Senseless juxtaposition of wildcards in '%arg%'.");
// Two fields, %arg% and %arg2%, so callers supply both texts; values streamed into an Error fill
// the fields in order.
const ErrorId MsgMap::WildMismatch = KX_MSG(E_FAILED, 2, EV_USAGE, ES_DM, 804,
                                            "Incompatible wildcards '%arg%' <-> '%arg2%'.");
const ErrorId MsgMap::JoinOverflow =
    KX_MSG(E_FAILED, 0, EV_TOOBIG, ES_DM, 805,
           "Excessive combinations of wildcard ... in path and maps.");
// Code 812 sits between 805 and 806 here: codes need not follow the order of definition, but each
// must stay unique within ES_DM.
const ErrorId MsgMap::JoinInexpressible =
    KX_MSG(E_FAILED, 0, EV_TOOBIG, ES_DM, 812,
           "Wildcards in path and maps meet in more places than a map line can hold.");
const ErrorId MsgMap::TrailingDotsOnly = KX_MSG(
    E_FAILED, 1, EV_USAGE, ES_DM, 806,
    "Map entry '%map%' must have only 1 wildcard which must be a trailing '/...' or '\\...'.");
const ErrorId MsgMap::NoOverlayInBranch = KX_MSG(
    E_FAILED, 0, EV_USAGE, ES_DM, 807, "Overlay (+) mappings are not allowed in branch views.");
const ErrorId MsgMap::BranchIllegalName =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 808, "Branch mapping produced illegal filename.");
const ErrorId MsgMap::NotUnderPrefix = KX_MSG(E_FAILED, 2, EV_USAGE, ES_DM, 809,
                                              "Mapping '%depotFile%' is not under '%prefix%'.");
// NotInView and ProtectedNamespace are the only warnings here (E_WARN); every other message in
// this file is E_FAILED.
const ErrorId MsgMap::NotInView = KX_MSG(E_WARN, 1, EV_EMPTY, ES_DM, 810,
                                         "[%argc% - file(s)|File(s)] not in client view.");
const ErrorId MsgMap::ProtectedNamespace =
    KX_MSG(E_WARN, 1, EV_PROTECT, ES_DM, 811,
           "[%argc% - protected|Protected] namespace - access denied.");
