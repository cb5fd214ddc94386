/*
 * Defines the kx client's messages as ErrorId constants, each built by KX_MSG from a severity, a
 * count, a category, the ES_RPC subsystem, a numeric code and a text. Every %name% in a text is a
 * named slot for a value, and a name used more than once is still one slot. In every message here
 * the second argument equals the number of distinct slot names in its text, from 0 for Usage to 3
 * for RootUnconfirmed. Each code appears once, though the definitions are not in code order.
 */
#include "msgclient.h"

// Codes are not in order below: 625 follows 606, 613 is defined after 654, and 707 comes before
// 705. A new code must therefore be checked against the whole list, not only against the last one
// written.
const ErrorId MsgClient::Usage = KX_MSG(E_FAILED, 0, EV_USAGE, ES_RPC, 600,
                                        "Usage: kx [options] command [args ...]; 'kx --help' lists the options, 'kx help' the commands.");
const ErrorId MsgClient::NeedsArgument =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_RPC, 601, "Option -%flag% needs an argument.");
const ErrorId MsgClient::UnknownFlag =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_RPC, 602, "Unknown option -%flag%.");
const ErrorId MsgClient::UnknownFunction = KX_MSG(
    E_FAILED, 1, EV_CLIENT, ES_RPC, 603,
    "The server asked for '%function%', which this client does not support.");
const ErrorId MsgClient::OutsideRoot =
    KX_MSG(E_FAILED, 2, EV_PROTECT, ES_RPC, 604,
           "Refused: %path% is outside the client root %root%.");
const ErrorId MsgClient::NoPath =
    KX_MSG(E_FAILED, 1, EV_CLIENT, ES_RPC, 605, "The server's %function% names no file.");
const ErrorId MsgClient::NoClobber =
    KX_MSG(E_FAILED, 1, EV_NOTYET, ES_RPC, 606, "Can't clobber writable file %path%");
const ErrorId MsgClient::DirectoryInTheWay =
    KX_MSG(E_FAILED, 1, EV_NOTYET, ES_RPC, 625,
           "Can't write file %path%: a directory of that name is in the way (one that is not empty, or that the workspace option normdir keeps)");
const ErrorId MsgClient::NoTransfer = KX_MSG(E_FAILED, 1, EV_CLIENT, ES_RPC, 607,
                                             "No file transfer is open for handle '%handle%'.");
const ErrorId MsgClient::EditorFailed =
    KX_MSG(E_FAILED, 2, EV_CONFIG, ES_RPC, 608, "Editor '%editor%' failed (status %status%).");
// FormUnchanged is the only E_INFO message here, paired with EV_NONE: it reports that nothing was
// sent, not a failure.
const ErrorId MsgClient::FormUnchanged =
    KX_MSG(E_INFO, 0, EV_NONE, ES_RPC, 609, "Form unchanged; nothing sent.");
const ErrorId MsgClient::MissingFile =
    KX_MSG(E_FAILED, 1, EV_UNKNOWN, ES_RPC, 610, "%path% - no such file.");
const ErrorId MsgClient::ConnectionLost =
    KX_MSG(E_FAILED, 0, EV_COMM, ES_RPC, 611, "Connection to the server lost.");
// MergeSkipped, DirectoryKept, ConfigLine and ConfigNotOwn are the E_WARN messages; every other
// one except FormUnchanged is E_FAILED.
const ErrorId MsgClient::MergeSkipped = KX_MSG(
    E_WARN, 1, EV_NOTYET, ES_RPC, 612, "%path% - merge has conflicts, resolve skipped.");
const ErrorId MsgClient::TooMuchToHold =
    KX_MSG(E_FAILED, 2, EV_TOOBIG, ES_RPC, 614,
           "%path% - the server sent more than %max% bytes to compare or merge; left alone.");
const ErrorId MsgClient::DirectoryKept =
    KX_MSG(E_WARN, 1, EV_NONE, ES_RPC, 615,
           "%path% - is a directory now, not the file to remove; left in place.");
// Codes 650 to 655 form one block of protocol and root refusals; 655 is defined between 651 and
// 652.
const ErrorId MsgClient::MalformedError = KX_MSG(
    E_FAILED, 1, EV_COMM, ES_RPC, 650, "The server sent a malformed %function%; the command failed.");
const ErrorId MsgClient::RootRefused = KX_MSG(
    E_FAILED, 2, EV_PROTECT, ES_RPC, 651,
    "Refused: the server names %root% as the client root, which is not a workspace root "
    "containing %cwd%.");
// Three distinct slots, %root%, %levels% and %cwd%, so the count argument is 3.
const ErrorId MsgClient::RootUnconfirmed = KX_MSG(
    E_FAILED, 3, EV_PROTECT, ES_RPC, 655,
    "Refused: the server names %root% as the client root, more than %levels% directories above "
    "%cwd%; run kx nearer the root, or put the workspace's .kxconfig in the root to confirm it.");
const ErrorId MsgClient::LinkOutside =
    KX_MSG(E_FAILED, 2, EV_PROTECT, ES_RPC, 652,
           "Refused: symbolic link %path% would point to %target%, outside the client root.");
const ErrorId MsgClient::OutputFailed =
    KX_MSG(E_FAILED, 0, EV_CLIENT, ES_RPC, 653, "Writing standard output failed.");
const ErrorId MsgClient::InputFailed =
    KX_MSG(E_FAILED, 0, EV_CLIENT, ES_RPC, 654, "Reading standard input failed.");
const ErrorId MsgClient::BadRoot =
    KX_MSG(E_FAILED, 1, EV_CONFIG, ES_RPC, 613, "Client root %root% is not a directory.");
// Codes from 700 up are the header's settings and newcomers' block, in three separate runs: 700 to
// 707, 720 to 722 and 730 to 732.
const ErrorId MsgClient::ConfigLine =
    KX_MSG(E_WARN, 2, EV_CONFIG, ES_RPC, 700,
           "%file% line %line%: not a KX* setting (NAME=value); ignored.");
const ErrorId MsgClient::NoServer =
    KX_MSG(E_FAILED, 0, EV_COMM, ES_RPC, 701,
           "Check that kxd runs there, or set KXPORT (or -p) to the address of a running kxd.");
const ErrorId MsgClient::NoAnswer =
    KX_MSG(E_FAILED, 0, EV_COMM, ES_RPC, 730,
           "Nothing answered there: the host may be down, unreachable or behind a firewall. "
           "Check KXPORT (or -p); KXTIMEOUT bounds the wait (at most 60 seconds to connect).");
// %change% appears three times but counts once, so the second argument is 1. SubmitCutOffUnnamed
// has no change number, so its count is 0 and it gives the pending-change commands in general
// form.
const ErrorId MsgClient::SubmitCutOff =
    KX_MSG(E_FAILED, 1, EV_COMM, ES_RPC, 731,
           "The submit of change %change% was cut off: the change is left pending unless it was "
           "committed before the connection ended. 'kx describe -s %change%' tells which; 'kx "
           "submit -c %change%' finishes a pending one.");
const ErrorId MsgClient::SubmitCutOffUnnamed =
    KX_MSG(E_FAILED, 0, EV_COMM, ES_RPC, 732,
           "The submit was cut off: its files may be left in a pending change. 'kx changes -s "
           "pending' lists the pending changes; 'kx submit -c N' finishes change N.");
const ErrorId MsgClient::ServerSilent =
    KX_MSG(E_FAILED, 2, EV_COMM, ES_RPC, 702,
           "The server at %port% sent nothing for %seconds% seconds; gave up (KXTIMEOUT sets the limit).");
const ErrorId MsgClient::NoTerminal =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_RPC, 703,
           "No terminal to edit the form in: use '%command% -o' to print it and '%command% -i' to read it "
           "back from standard input, or set KXEDITOR.");
const ErrorId MsgClient::EditorStatus =
    KX_MSG(E_FAILED, 2, EV_CONFIG, ES_RPC, 704,
           "Editor '%editor%' failed (exit status %status%); the form was not sent.");
// Two slots, %name% and %value%, so the setting's name is a value of the message rather than fixed
// text; its code 707 precedes BadTimeout's 705 in the file.
const ErrorId MsgClient::BadLimit =
    KX_MSG(E_FAILED, 2, EV_USAGE, ES_RPC, 707, "%name% must be a number (0: the groups' limit), not '%value%'.");
const ErrorId MsgClient::BadTimeout =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_RPC, 705,
           "KXTIMEOUT must be a number of seconds (0 waits for ever), not '%value%'.");
const ErrorId MsgClient::ConfigNotOwn =
    KX_MSG(E_WARN, 1, EV_PROTECT, ES_RPC, 706,
           "%file% ignored: another user owns it, or others may write it.");
// WeakChallenge, BadTicket and PasswordsDiffer (720 to 722) are the password and ticket messages;
// only WeakChallenge has a slot.
const ErrorId MsgClient::WeakChallenge =
    KX_MSG(E_FAILED, 1, EV_PROTECT, ES_RPC, 720,
           "Refused to answer the server's password challenge: it asks for %why%, weaker than "
           "this client accepts (KXAUTHLEGACY=1 allows it).");
const ErrorId MsgClient::BadTicket =
    KX_MSG(E_FAILED, 0, EV_PROTECT, ES_RPC, 721,
           "The server's ticket or password request could not be verified; nothing was stored.");
const ErrorId MsgClient::PasswordsDiffer =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_RPC, 722, "Passwords don't match.");
