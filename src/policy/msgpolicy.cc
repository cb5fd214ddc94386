/*
 * Defines each MsgPolicy message as an ErrorId built by KX_MSG from a severity (E_FAILED, E_WARN
 * or E_INFO), a count, an EV_ kind, the ES_DM subsystem, a code and the text. In every message
 * here the second argument equals the number of named %fields% in its text. Callers fill those
 * fields with operator<<, as CheckIdentifier does with the name it was given.
 */
#include "policy/msgpolicy.h"

// The text repeats kIdentMaxLength, 1024, so a change to one needs the same change to the other.
const ErrorId MsgPolicy::IdTooLong =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 970,
           "Identifiers too long.  Must not be longer than 1024 bytes of UTF-8.");
// Each identifier message with an %id% field receives the name as CheckIdentifier first got it,
// before any blank was rewritten.
const ErrorId MsgPolicy::IdInitialDash = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 971,
                                                "Initial dash character not allowed in '%id%'.");
const ErrorId MsgPolicy::IdEmpty =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 972, "Empty identifier not allowed.");
const ErrorId MsgPolicy::IdNonPrintable = KX_MSG(
    E_FAILED, 1, EV_USAGE, ES_DM, 973, "Non-printable characters not allowed in '%id%'.");
const ErrorId MsgPolicy::IdRevChars = KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 974,
                                             "Revision chars (@, #) not allowed in '%id%'.");
const ErrorId MsgPolicy::IdSlashes =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 975, "Slashes (/) not allowed in '%id%'.");
// CheckIdentifier keeps scanning after this one, so a later rule may be set after it.
const ErrorId MsgPolicy::IdNullDir =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 976, "Null directory (//) not allowed in '%id%'.");
const ErrorId MsgPolicy::IdRelative =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 977, "Relative paths (., ..) not allowed in '%id%'.");
// CheckIdentifier also sets this for "%%" under IdentNoPositional, not only for "*" and "...".
const ErrorId MsgPolicy::IdWildcards = KX_MSG(
    E_FAILED, 1, EV_USAGE, ES_DM, 978, "Wildcards (*, %%%%x, ...) not allowed in '%id%'.");
// Tested last, after every byte of the name passed the other rules.
const ErrorId MsgPolicy::IdNumeric =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_DM, 979, "Purely numeric name not allowed - '%id%'.");

// PolicyProtections::Rights sets this when protection lines exist but none applies to the user. It
// sets NoPermission when lines apply but none grants the rights asked.
const ErrorId MsgPolicy::NotEnabled =
    KX_MSG(E_FAILED, 1, EV_PROTECT, ES_DM, 990,
           "Access for user '%user%' has not been enabled by 'kx protect'.");
const ErrorId MsgPolicy::NoPermission = KX_MSG(E_FAILED, 0, EV_PROTECT, ES_DM, 991,
                                               "You don't have permission for this operation.");
// A warning, not a failure. Rights does not set it directly; it installs it as the access map's
// reason for an empty map.
const ErrorId MsgPolicy::NoPermissionFiles =
    KX_MSG(E_WARN, 1, EV_PROTECT, ES_DM, 992,
           "[%argc% - no|No] permission for operation on file(s).");
// Five fields, one for each column of a protections line.
const ErrorId MsgPolicy::ProtectsLine =
    KX_MSG(E_INFO, 5, EV_NONE, ES_DM, 993, "%perm% %isgroup% %user% %host% %depotFile%");
const ErrorId MsgPolicy::ProtectsMax = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 994, "%permMax%");
const ErrorId MsgPolicy::TriggerFailed = KX_MSG(E_FAILED, 2, EV_NONE, ES_DM, 960,
                                                "'%trigger%' validation failed: %result%");
const ErrorId MsgPolicy::TriggerFailedAfter = KX_MSG(E_WARN, 2, EV_NONE, ES_DM, 966,
                                                     "'%trigger%' validation failed: %result%");
const ErrorId MsgPolicy::TriggerTimedOut = KX_MSG(
    E_FAILED, 1, EV_NONE, ES_DM, 961, "Trigger killed after running %seconds% seconds.");
const ErrorId MsgPolicy::TriggerOutputCut = KX_MSG(
    E_FAILED, 1, EV_NONE, ES_DM, 967, "(the trigger's output past its first %bytes% bytes was dropped)");
// Two fields: the variable's name first, then its value.
const ErrorId MsgPolicy::TriggerValueDash =
    KX_MSG(E_FAILED, 2, EV_NONE, ES_DM, 968,
           "the value of '%variable%' ('%value%') would stand alone as an argument beginning "
           "with '-'; the trigger was not run.");
const ErrorId MsgPolicy::TriggerValueUnsafe =
    KX_MSG(E_FAILED, 1, EV_NONE, ES_DM, 969,
           "the value of '%variable%' cannot be passed safely to the trigger's program; the "
           "trigger was not run.");
const ErrorId MsgPolicy::SubmitValidation =
    KX_MSG(E_FAILED, 1, EV_NONE, ES_DM, 962,
           "Submit validation failed -- fix problems then use 'kx submit -c %change%'.");
const ErrorId MsgPolicy::AuthTriggerMissing =
    KX_MSG(E_FAILED, 1, EV_UNKNOWN, ES_DM, 963,
           "Command unavailable: external authentication '%triggerType%' trigger not found.");
const ErrorId MsgPolicy::PasswordInvalid =
    KX_MSG(E_FAILED, 0, EV_NONE, ES_DM, 964, "Password invalid.");
const ErrorId MsgPolicy::PasswordNotChanged =
    KX_MSG(E_FAILED, 0, EV_NONE, ES_DM, 965, "Password not changed.");
// Each of the limit messages 955 to 957 quotes the limit that was exceeded in its one field, one
// message for each of maxResults, maxScanRows and maxLockTime in PolicyLimits.
const ErrorId MsgPolicy::MaxResults =
    KX_MSG(E_FAILED, 1, EV_ADMIN, ES_DM, 955,
           "Request too large (over %maxResults%); see 'kx help maxresults'.");
const ErrorId MsgPolicy::MaxScanRows =
    KX_MSG(E_FAILED, 1, EV_ADMIN, ES_DM, 956,
           "Too many rows scanned (over %maxScanRows%); see 'kx help maxscanrows'.");
const ErrorId MsgPolicy::MaxLockTime =
    KX_MSG(E_FAILED, 1, EV_ADMIN, ES_DM, 957,
           "Operation took too long (over %maxLockTime% seconds); see 'kx help maxlocktime'.");
const ErrorId MsgPolicy::ClientGone = KX_MSG(E_FAILED, 0, EV_COMM, ES_DM, 958,
                                             "Command terminated because client closed connection.");
const ErrorId MsgPolicy::MonitorStop = KX_MSG(E_FAILED, 0, EV_ADMIN, ES_DM, 959,
                                              "Command terminated by 'kx monitor stop'.");
