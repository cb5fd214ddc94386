/*
 * Defines each MsgDb message as an ErrorId built by KX_MSG from a level (E_FATAL, E_FAILED, E_WARN
 * or E_INFO), a count, an EV_ category, the ES_DB subsystem, a code and a text. In every entry
 * here the count equals the number of %...% parameters in the text. Callers fill those parameters
 * by streaming values after Error::Set, as pipe.cc does with BadSpec and KeysIncompatible.
 * Changing a text's parameters therefore means changing its count and its callers together. The
 * entries follow the groups of msgdb.h but not ascending code order, and a few of them sit in a
 * different order than they are declared there.
 */
#include "db/msgdb.h"

// clang-format off
const ErrorId MsgDb::SetOffsetType    = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 200, "SetOffset unknown type for %attr%!");
// TooManyFields takes no parameter, so it is raised by Set alone; every schema fault in this group
// is E_FATAL.
const ErrorId MsgDb::TooManyFields    = KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 201, "Too many fields!");
const ErrorId MsgDb::BadTypeAttr      = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 202, "Bad type attr %attr%!");
// RecordSize needs three values from its caller, for %trace%, %size% and %dataSize%.
const ErrorId MsgDb::RecordSize       = KX_MSG(E_FATAL, 3, EV_FAULT, ES_DB, 203, "DbRecord %trace% size %size% vs %dataSize%!");
const ErrorId MsgDb::TooManyKeys      = KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 204, "Too many keys!");
// Its text is the same as MsgPipe::KeysIncompatible (code 604); only the code, 205 here, tells the
// two apart.
const ErrorId MsgDb::KeysIncompatible = KX_MSG(E_FATAL, 2, EV_FAULT, ES_DB, 205, "Keys %key% %key2% have incompatible length/type!");
const ErrorId MsgDb::BadFieldList     = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 206, "Bad field list for %table%!");

// The format messages are E_FAILED rather than E_FATAL; the first three carry EV_UPGRADE, while
// BadRecord, a damaged record, carries EV_FAULT.
const ErrorId MsgDb::OldFormat  = KX_MSG(E_FAILED, 0, EV_UPGRADE, ES_DB, 210, "Database must be 98.1 through 2006.2 format.");
const ErrorId MsgDb::GetFormat  = KX_MSG(E_FAILED, 2, EV_UPGRADE, ES_DB, 211, "dbget: %table% record format %level% unsupported!");
const ErrorId MsgDb::ScanFormat = KX_MSG(E_FAILED, 2, EV_UPGRADE, ES_DB, 212, "dbscan: %table% record format %level% unsupported!");
const ErrorId MsgDb::BadRecord  = KX_MSG(E_FAILED, 1, EV_FAULT, ES_DB, 213, "Damaged record in %table%!");

// In this group TableUnknown, XactLocked and KeyTooBig are E_FAILED; every other lock or table
// message is E_FATAL and takes only %table%, except LockOrder.
const ErrorId MsgDb::TableUnknown  = KX_MSG(E_FAILED, 1, EV_FAULT, ES_DB, 220, "Table %table% not known!");
const ErrorId MsgDb::NoUpgradeLock = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 221, "Locking failure: no upgrading %table%'s lock!");
const ErrorId MsgDb::LockOrder     = KX_MSG(E_FATAL, 2, EV_FAULT, ES_DB, 222, "Locking failure: %table% locked after %table2%!");
const ErrorId MsgDb::XactLocked    = KX_MSG(E_FAILED, 1, EV_FAULT, ES_DB, 223, "End xact with %table% still locked!");
const ErrorId MsgDb::LockError     = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 224, "Database locking error on %table%!");
const ErrorId MsgDb::OpenError     = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 225, "Database open error on %table%!");
const ErrorId MsgDb::GetNoLock     = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 226, "dbget %table%: no read lock!");
const ErrorId MsgDb::PutNoLock     = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 227, "dbput %table%: no write lock!");
const ErrorId MsgDb::DelNoLock     = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 228, "dbdel %table%: no write lock!");
const ErrorId MsgDb::ScanNoLock    = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 229, "dbscan %table%: no read lock!");
const ErrorId MsgDb::GetError      = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 230, "Database get error on %table%!");
const ErrorId MsgDb::WriteError    = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 231, "Database write error on %table%!");
const ErrorId MsgDb::DeleteError   = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 232, "Database delete error on %table%!");
const ErrorId MsgDb::ScanError     = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 233, "Database scan error on %table%!");
const ErrorId MsgDb::KeyTooBig     = KX_MSG(E_FAILED, 0, EV_TOOBIG, ES_DB, 234, "Record key exceeds max size!");

const ErrorId MsgDb::JournalWrite   = KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 240, "Error updating journal file!");
const ErrorId MsgDb::BadOpcode      = KX_MSG(E_FAILED, 1, EV_FAULT, ES_DB, 241, "Bad opcode '%operation%' journal record!");
// The quoting rule it reports is the one in journalfmt.h: a word beginning "@" runs to an "@" not
// followed by another "@" and must be followed by white space.
const ErrorId MsgDb::BadQuoting     = KX_MSG(E_FAILED, 1, EV_FAULT, ES_DB, 242, "Bad quoting in journal file at line %line%!");
const ErrorId MsgDb::NoVersion      = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DB, 243, "Missing version number in journal record!");
const ErrorId MsgDb::NoTable        = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DB, 244, "Missing table name in journal record!");
const ErrorId MsgDb::NoTableVersion = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DB, 245, "Missing table version in journal record!");
const ErrorId MsgDb::UnknownVersion = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DB, 246, "Record version not known in journal record!");
// Per journalfmt.h a valid marker is "@ex@ PID TIME \n" or "@mx@ PID TIME \n", and it counts only
// with its newline.
const ErrorId MsgDb::BadMarker      = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DB, 247, "Bad transaction marker!");
const ErrorId MsgDb::ReplayFailed   = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DB, 248, "Journal record replay failed!");
const ErrorId MsgDb::FileSkipped    = KX_MSG(E_WARN, 1, EV_ADMIN, ES_DB, 249, "Journal file '%file%' skipped (out of sequence).");
const ErrorId MsgDb::FileFailed     = KX_MSG(E_FAILED, 2, EV_FAULT, ES_DB, 250, "Journal file '%file%' replay failed at line %line%!");
const ErrorId MsgDb::NumberTooBig   = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DB, 251, "Word too big for a number!");
const ErrorId MsgDb::OctetMismatch  = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DB, 252, "Octet stream size mismatch!");
const ErrorId MsgDb::WordTooBig     = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DB, 253, "Word too big for buffer!");
const ErrorId MsgDb::EndInWord      = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DB, 254, "End of input in middle of word!");
const ErrorId MsgDb::BadNumber      = KX_MSG(E_FAILED, 1, EV_FAULT, ES_DB, 255, "Bad number '%word%' in journal record!");
const ErrorId MsgDb::JournalOpen    = KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 256, "Journal file '%file%' could not be opened!");
// Among the outcomes of reading a journal, a moved tail, unfinished transactions, a cut-short last
// line and a skipped file are E_WARN with EV_ADMIN. EndsInsideTransaction and DumpCutShort are
// E_FAILED with EV_FAULT.
const ErrorId MsgDb::JournalTail    = KX_MSG(E_WARN, 3, EV_ADMIN, ES_DB, 330, "Journal '%file%' ended in an unfinished transaction: %count% bytes moved to '%saved%'.");
const ErrorId MsgDb::Unfinished     = KX_MSG(E_WARN, 2, EV_ADMIN, ES_DB, 331, "Journal file '%file%': %count% records of unfinished transactions not replayed.");
const ErrorId MsgDb::CutShort       = KX_MSG(E_WARN, 2, EV_ADMIN, ES_DB, 335, "Journal file '%file%' ends in a line cut short at line %line% (a writer stopped while appending, or the file was cut): not replayed.");
const ErrorId MsgDb::EndsInsideTransaction = KX_MSG(E_FAILED, 1, EV_FAULT, ES_DB, 336, "Journal file '%file%' ends inside a transaction, but only the last file replayed may: it is incomplete or damaged.");
// Per journalfmt.h a dump opens with "@ex@ -1 TIME \n" and closes with "@ex@ -2 TIME \n".
// DumpCutShort fits a file read with the first marker but not the second. NoEndMarker fits a file
// that does not end on the second, which includes a dump written before these markers existed.
const ErrorId MsgDb::DumpCutShort   = KX_MSG(E_FAILED, 1, EV_FAULT, ES_DB, 720, "Journal file '%file%' ends before the end marker of its dump: the dump was cut short (the program writing it failed or was stopped), and what was read of it is incomplete.");
const ErrorId MsgDb::NoEndMarker    = KX_MSG(E_WARN, 1, EV_ADMIN, ES_DB, 721, "Journal file '%file%' does not end on a dump's end marker: where it ends on a whole transaction, a failure of the program writing it cannot be told from its end.");
// The text promises exit status 1, so it must stay in step with the status the restore actually
// returns.
const ErrorId MsgDb::RestoreIncomplete = KX_MSG(E_WARN, 1, EV_ADMIN, ES_DB, 337, "Restore incomplete: %count% file(s) not wholly replayed (see the warnings above); the exit status is 1.");
const ErrorId MsgDb::NoJournalToSave = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DB, 338, "Journalling is off (-J off): there is no journal to save.");
const ErrorId MsgDb::WontReplace    = KX_MSG(E_FAILED, 1, EV_ADMIN, ES_DB, 339, "'%file%' already exists and is never replaced: it may be the only copy of what it holds.  Move it away (or set the journal counter past its number) and try again.");
// RotationRecordBad and RotationShort are E_FAILED and tell the user to check by hand, while
// RotationFinished is only a warning that a cut-short rotation was completed; RotationShort and
// RotationFinished each take %file% and %record%.
const ErrorId MsgDb::RotationRecordBad = KX_MSG(E_FAILED, 1, EV_ADMIN, ES_DB, 340, "Journal rotation record '%file%' cannot be read: the rotation it records cannot be finished.  Check the live journal and the newest saved journal by hand, then move the record away.");
const ErrorId MsgDb::RotationShort     = KX_MSG(E_FAILED, 2, EV_ADMIN, ES_DB, 341, "Journal '%file%' no longer holds the journal that '%record%' was saving: the rotation cannot be finished.  Check the journal and the newest saved journal by hand, then move the record away.");
const ErrorId MsgDb::RotationFinished  = KX_MSG(E_WARN, 2, EV_ADMIN, ES_DB, 342, "Finished the journal rotation to '%file%' that '%record%' records: it had been cut short.");
const ErrorId MsgDb::RolledBack     = KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 332, "Database transaction rolled back: no table was changed.");
// The accepted KXSYNC words full, journal and off are written into this text, so adding a level
// means changing it.
const ErrorId MsgDb::BadSyncLevel   = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DB, 333, "KXSYNC '%value%' unknown: use full, journal or off.");
const ErrorId MsgDb::VerifyProblems = KX_MSG(E_FAILED, 1, EV_ADMIN, ES_DB, 334, "Validation found problems in %count% tables.");

// The usage errors here are E_FAILED with EV_USAGE and take no parameters; the progress notices
// from Dumping to UnicodeSwitched are E_INFO with EV_NONE.
const ErrorId MsgDb::NoDumpFile         = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DB, 270, "Must specify dump file.");
const ErrorId MsgDb::NoRestoreFiles     = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DB, 271, "Must specify checkpoint/journal files.");
// The flag letters listed in UnknownJournalFlag and UnknownXOp must be kept in step with the
// options they describe.
const ErrorId MsgDb::UnknownJournalFlag = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DB, 272, "Unknown journaling flag.  Try 'c', 'd', 'j' or 'r'.");
const ErrorId MsgDb::UnknownXOp         = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DB, 273, "Unknown -x operation.  Try 'f', 'i', 'u', 'v', or 'x'.");
const ErrorId MsgDb::Dumping            = KX_MSG(E_INFO, 1, EV_NONE, ES_DB, 274, "Dumping to %file%...");
const ErrorId MsgDb::Checkpointing      = KX_MSG(E_INFO, 1, EV_NONE, ES_DB, 275, "Checkpointing to %file%...");
const ErrorId MsgDb::SavingJournal      = KX_MSG(E_INFO, 1, EV_NONE, ES_DB, 276, "Saving journal to %file%...");
const ErrorId MsgDb::Truncating         = KX_MSG(E_INFO, 1, EV_NONE, ES_DB, 277, "Truncating %file%...");
const ErrorId MsgDb::Recovering         = KX_MSG(E_INFO, 1, EV_NONE, ES_DB, 278, "Recovering from %file%...");
const ErrorId MsgDb::NewDatabase        = KX_MSG(E_INFO, 1, EV_NONE, ES_DB, 279, "Vandrell db files in '%root%' will be created if missing...");
const ErrorId MsgDb::UnicodeSwitched    = KX_MSG(E_INFO, 0, EV_NONE, ES_DB, 280, "Server switched to Unicode mode.");
// TablesNotUtf8 is E_FAILED and its %value% is a count of tables, whereas the per-table and
// per-record reports that follow it are only E_INFO.
const ErrorId MsgDb::TablesNotUtf8      = KX_MSG(E_FAILED, 1, EV_ADMIN, ES_DB, 281, "Database has %value% tables with non-UTF8 text and can't be switched to Unicode mode.");
const ErrorId MsgDb::RecordHoldsNul     = KX_MSG(E_INFO, 3, EV_NONE, ES_DB, 290, "Table %table% record %number%: field %field% holds a NUL byte.");
const ErrorId MsgDb::RecordUndecodable  = KX_MSG(E_INFO, 2, EV_NONE, ES_DB, 292, "Table %table% record %number% cannot be decoded.");
const ErrorId MsgDb::TableRowsNotUtf8   = KX_MSG(E_INFO, 2, EV_NONE, ES_DB, 282, "Table %table% has %count% rows with invalid UTF8.");
const ErrorId MsgDb::CommandFailed      = KX_MSG(E_FAILED, 1, EV_FAULT, ES_DB, 285, "Command '%command%' could not be run!");
// Its text names both ways out: restoring from a copy, or turning journalling off with -J off.
const ErrorId MsgDb::RestoreFromLiveJournal = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DB, 291, "Can't restore from '%file%': it is the journal this restore writes to; restore from a copy, or turn journalling off with -J off.");
// clang-format on
