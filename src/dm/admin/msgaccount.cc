/*
 * Defines the message ids of the account commands. Each holds a kind, a count of arguments, a
 * class, the subsystem ES_DM, a code from 930 to 943 and a text. The count always equals the
 * number of %name% placeholders, which are filled in order by the values streamed with << after
 * Error::Set.
 */
#include "dm/admin/msgaccount.h"

// clang-format off
const ErrorId MsgAccount::LoggedIn        = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 930, "User %user% logged in.");
const ErrorId MsgAccount::LoggedOut       = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 931, "User %user% logged out.");
const ErrorId MsgAccount::LoginNotNeeded  = KX_MSG(E_INFO, 0, EV_NONE, ES_DM, 932, "'login' not necessary, no password set for this user.");
// Hours and minutes are whole parts of the remaining seconds, as login -s computes them: 5430
// seconds reads "1 hours 30 minutes".
const ErrorId MsgAccount::TicketExpiresIn = KX_MSG(E_INFO, 3, EV_NONE, ES_DM, 933, "User %user% ticket expires in %hours% hours %minutes% minutes.");
const ErrorId MsgAccount::TicketNoExpiry  = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 934, "User %user% ticket does not expire.");
const ErrorId MsgAccount::NotByTicket     = KX_MSG(E_INFO, 1, EV_NONE, ES_DM, 935, "User %user% was authenticated by password, not by a ticket.");
const ErrorId MsgAccount::PasswordUpdated = KX_MSG(E_INFO, 0, EV_NONE, ES_DM, 936, "Password updated.");
const ErrorId MsgAccount::PasswordDeleted = KX_MSG(E_INFO, 0, EV_NONE, ES_DM, 937, "Password deleted.");
// Sent at security level 2 or above when DmPasswordStrong fails, which needs at least 8 characters
// from at least two of upper case, lower case and other characters.
const ErrorId MsgAccount::PasswordWeak    = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 938, "Password should be at least 8 characters in length and contain a mix of case or numbers.");
const ErrorId MsgAccount::PasswordEmpty   = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 939, "Password can't be empty at this security level.");
const ErrorId MsgAccount::PasswordSame    = KX_MSG(E_FAILED, 0, EV_USAGE, ES_DM, 940, "The new password must differ from the old one.");
const ErrorId MsgAccount::NoSuchUser      = KX_MSG(E_FAILED, 1, EV_UNKNOWN, ES_DM, 941, "User %user% doesn't exist.");
// Sent by dm-Passwd when its saved state or its data variable is missing or the seal does not
// open; the text names none of these causes.
const ErrorId MsgAccount::BadSeal         = KX_MSG(E_FAILED, 0, EV_ILLEGAL, ES_DM, 942, "Illegal command usage.  Try 'kx help' for info.");
const ErrorId MsgAccount::NoRandom        = KX_MSG(E_FAILED, 0, EV_FAULT, ES_DM, 943, "No ticket issued: the system's random source failed.");
// clang-format on
