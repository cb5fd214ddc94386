/*
 * Defines the error identifiers the B-tree code raises, each built by KX_MSG from a severity, a
 * count, a fault kind, the database subsystem, a code and its text. The count matches the number
 * of %name% placeholders in the text (0, 1 or 2), and the codes run 1 to 22 in sequence, so each
 * must stay unique.
 */
#include "btree/msgbtree.h"

// DumpNode raises this when the requested page does not exist.
const ErrorId MsgBtree::Corrupt =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 1, "BTree is corrupt!");
const ErrorId MsgBtree::OpenFailed =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 2, "BTree could not be opened or created!");
// Raised by Verify when the tree is closed or repair lacks a write lock, and by DumpNode on a
// closed tree.
const ErrorId MsgBtree::NotSupported =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 3, "Internal BTree usage is not supported!");
const ErrorId MsgBtree::AllocFailed =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 4, "Allocation failure in db!");
const ErrorId MsgBtree::Variation =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 5, "BTree variation is not supported!");
const ErrorId MsgBtree::SystemFailure =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 6, "Internal BTree system failure!");
// StatText raises this when page 1 cannot be read or fails its header checks.
const ErrorId MsgBtree::BadRoot =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 7, "bad root node!");
const ErrorId MsgBtree::RollbackNeeded =
    KX_MSG(E_FATAL, 1, EV_FAULT, ES_DB, 8,
           "%file% holds an unfinished change of a process that died; it must be rolled back by a process that may write it.");
// The only entry with E_FAILED rather than E_FATAL severity.
const ErrorId MsgBtree::RolledBack =
    KX_MSG(E_FAILED, 1, EV_FAULT, ES_DB, 9, "Changes to %file% were rolled back.");
const ErrorId MsgBtree::FreeFindForRemove =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 10, "find for remove failed!");
const ErrorId MsgBtree::FreeDelete = KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 11, "delete failed!");
const ErrorId MsgBtree::FreeFindForInsert =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 12, "find for insert failed!");
const ErrorId MsgBtree::FreeInsert = KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 13, "insert failed!");
const ErrorId MsgBtree::FreeRetrieveNext =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 14, "retrieve next failed!");
const ErrorId MsgBtree::FreeMoveNext = KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 15, "move next failed!");
const ErrorId MsgBtree::FreeFindForFind =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 16, "find for find failed!");
const ErrorId MsgBtree::FreeMovePrevious =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 17, "move to previous entry on free list failed");
const ErrorId MsgBtree::FreeRetrieve = KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 18, "retrieve failed!");
const ErrorId MsgBtree::OverflowWrite =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 19, "insert - Unable to write overflow data to disk");
const ErrorId MsgBtree::OverflowRewrite =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 20, "Can't rewrite overflow page");
const ErrorId MsgBtree::InorderSplit =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_DB, 21, "insert - Unable to inorder split");
// Takes two placeholders, the file and the rollback file's version.
const ErrorId MsgBtree::RollbackUnreadable =
    KX_MSG(E_FATAL, 2, EV_FAULT, ES_DB, 22,
           "%file% holds an unfinished change in a rollback file of version %version%, which this program cannot read; it must be rolled back by the program that wrote it.");
