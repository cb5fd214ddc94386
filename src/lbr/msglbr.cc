/*
 * Defines each MsgLbr message id with the M macro. M passes KX_MSG the severity, the argument
 * count, the generic kind, the subsystem ES_LBR, a code and the text. Arguments appear in the text
 * as %name% and are filled, in order, by the values streamed into the Error with <<; argc gives
 * how many, so RcsCheckinFailed takes 2, the file and then the revision. Codes are grouped by
 * area: 1-8 archive kinds, 20-24 file types, 40-44 command wrappers, 100-128 RCS, 200 metadata
 * dump. All codes are distinct.
 */
#include "lbr/msglbr.h"

// Defines MsgLbr::name as a static ErrorId; this macro is the only place the subsystem is given.
#define M(name, sev, argc, gen, code, text) \
  const ErrorId MsgLbr::name = KX_MSG(sev, argc, gen, ES_LBR, code, text)

M(UnsupportedType, E_FAILED, 1, EV_FAULT, 1, "Unsupported librarian file type %lbrType%!");
M(CantMap, E_FAILED, 1, EV_FAULT, 2, "Can't map %lbrFile% to archive!");
// These two are the only E_FATAL messages here; all the others are E_FAILED.
M(RemoteCheckin, E_FATAL, 1, EV_NOTYET, 3, "%path% - can't checkin remote file!");
M(RemoteDelete, E_FATAL, 1, EV_NOTYET, 4, "%path% - can't delete remote file!");
// The only message with EV_EMPTY; %lbrRev% is streamed before %lbrFile%.
M(Purged, E_FAILED, 2, EV_EMPTY, 5,
  "Old revision %lbrRev% of tempobj %lbrFile% purged; try using head revision.");
M(DbNoRevision, E_FAILED, 2, EV_FAULT, 6,
  "Revision %lbrRev% of %lbrFile% is missing from the small-file table!");

// EV_TOOBIG is used here and for RcsTooBig, the two size failures.
M(DbKeyTooBig, E_FAILED, 1, EV_TOOBIG, 7,
  "Archive key %key% is too long for the small-file table!");
M(DbBadRow, E_FAILED, 1, EV_FAULT, 8, "Small-file table row %key% is damaged!");

M(TypeInvalid, E_FAILED, 1, EV_USAGE, 20, "Invalid file type '%type%'; see 'kx help filetypes'.");
M(TypeBadModifier, E_FAILED, 1, EV_USAGE, 21,
  "Invalid file type modifier on '%arg%'; see 'kx help filetypes'.");
M(TypeTwoStorage, E_FAILED, 1, EV_USAGE, 22,
  "Only one storage modifier +C +D +F or +S allowed on '%arg%'.");
M(TypeDisallowed, E_FAILED, 2, EV_USAGE, 23,
  "Disallowed modifier (%option%) on '%arg%'; see 'kx help filetypes'.");
M(TypePartial, E_FAILED, 0, EV_USAGE, 24, "A partial file type is not allowed here.");

// Each of these wrappers takes a single argument, the library file.
M(CheckoutFailed, E_FAILED, 1, EV_FAULT, 40, "Librarian checkout %lbrFile% failed.");
M(CheckinFailed, E_FAILED, 1, EV_FAULT, 41, "Librarian checkin %lbrFile% failed.");
M(DiffFailed, E_FAILED, 1, EV_FAULT, 42, "Librarian diff %lbrFile% failed.");
M(DigestFailed, E_FAILED, 1, EV_FAULT, 43, "Librarian digest %lbrFile% failed.");
M(FilesizeFailed, E_FAILED, 1, EV_FAULT, 44, "Librarian filesize %lbrFile% failed.");

M(RcsTokenTooBig, E_FAILED, 0, EV_FAULT, 100, "RCS token too big!");
M(RcsLogWithoutRev, E_FAILED, 0, EV_FAULT, 101, "RCS log without matching revision!");
M(RcsParseError, E_FAILED, 1, EV_FAULT, 102, "RCS parse error at line %line%!");
// One argument, the revision; set when the revision is unknown or already removed.
M(RcsNoRevToDelete, E_FAILED, 1, EV_FAULT, 103, "RCS non-existant revision %rev% to delete!");
M(RcsRevMissing, E_FAILED, 1, EV_FAULT, 104, "RCS expected revision %rev% missing!");
M(RcsNoSuchRev, E_FAILED, 1, EV_FAULT, 105, "RCS no such revision %rev%!");
M(RcsNoSuchBranch, E_FAILED, 1, EV_FAULT, 106, "RCS no such branch %branch%!");
M(RcsNoBranchToRev, E_FAILED, 1, EV_FAULT, 107, "RCS no branch to revision %rev%!");
M(RcsCantMkdir, E_FAILED, 1, EV_FAULT, 108, "RCS can't make directory for %file%!");
M(RcsDeltaMangled, E_FAILED, 1, EV_FAULT, 109, "RCS delta mangled: %text%!");
M(RcsLoop, E_FAILED, 1, EV_FAULT, 110, "RCS loop in revision tree at %name%!");
M(RcsLockFailed, E_FAILED, 1, EV_FAULT, 111, "RCS lock on %file% failed!");
M(RcsExpectSemi, E_FAILED, 0, EV_FAULT, 112, "RCS expected ;!");
M(RcsExpectOptRev, E_FAILED, 0, EV_FAULT, 113, "RCS expected optional revision!");
M(RcsExpectEof, E_FAILED, 0, EV_FAULT, 114, "RCS expected EOF!");
// Two arguments: the token expected, then the one found.
M(RcsExpectToken, E_FAILED, 2, EV_FAULT, 115, "RCS expected %token%, got %token2%!");
M(RcsExpectDesc, E_FAILED, 0, EV_FAULT, 116, "RCS expected desc!");
M(RcsEofInString, E_FAILED, 0, EV_FAULT, 117, "RCS EOF in @ block!");
M(RcsAuthorStateEmpty, E_FAILED, 0, EV_FAULT, 118, "RCS checkin author/state empty!");
M(RcsEditLineBogus, E_FAILED, 1, EV_FAULT, 119, "RCS editLine '%line%' bogus!");
M(RcsEditCountBogus, E_FAILED, 0, EV_FAULT, 120, "RCS editLineCount bogus in RcsPieceDelete!");
M(RcsEditLinePast, E_FAILED, 0, EV_FAULT, 121, "RCS editLineNumber past currLineNumber!");
M(RcsDiffFailed, E_FAILED, 1, EV_FAULT, 122, "RCS diff %file% failed!");
// Set by LbrRcs::Commit when there is no finished written revision, or when that revision's spill
// failed.
M(RcsCantCommit, E_FAILED, 1, EV_FAULT, 123, "RCS can't commit changes to %file%!");
M(RcsCheckoutFailed, E_FAILED, 1, EV_FAULT, 124, "RCS checkout %file% failed!");
M(RcsCheckinFailed, E_FAILED, 2, EV_FAULT, 125, "RCS checkin %file%#%rev% failed!");
M(RcsNoRevAfter, E_FAILED, 1, EV_FAULT, 126, "RCS no revision after %name%!");
// Set by LbrRcs::Write once the content would pass RcsFile::SizeLimit().
M(RcsTooBig, E_FAILED, 1, EV_TOOBIG, 127,
  "Result RCS file '%file%' is too big; change type to compressed text.");
// Set by RcsArchive::Checkin when rev lies on an existing branch; if no branch leads to rev,
// RcsNoBranchToRev is set instead.
M(RcsBranchCheckin, E_FAILED, 1, EV_NOTYET, 128,
  "RCS checkin of branch revision %rev% is not supported!");

M(MetaDumpFailed, E_FAILED, 1, EV_FAULT, 200, "%file%: metadata dump failed");
