/*
 * Defines the server's message catalogue: each constant joins a severity, an argument count, a
 * generic code, a number and a text whose %name% slots take the values streamed after Error::Set,
 * in the caller's order, as Serve streams a count and then the peer into ErrorsNotLogged. Rh
 * either reports these to the client through ReportError, which picks the client call by protocol
 * level and severity, or writes them to the service and audit logs.
 */
#include "server/msgserver.h"

// M fixes the subsystem to ES_SERVER; the argument count matches the text's slots, e.g. 4 for
// Starting (date, pid, ver, mode).
#define M(sev, argc, gen, num, text) KX_MSG(sev, argc, gen, ES_SERVER, num, text)

const ErrorId MsgServer::Usage = M(E_FAILED, 0, EV_USAGE, 262, "Usage: kxd -h for usage.");
const ErrorId MsgServer::BadRoot =
    M(E_FAILED, 0, EV_ADMIN, 1, "Root directory (set with $KXROOT or -r flag) invalid.");
const ErrorId MsgServer::ModeUnavailable =
    M(E_FAILED, 1, EV_NOTYET, 2, "%mode% is not available in this build.");
const ErrorId MsgServer::DbCreate =
    M(E_INFO, 1, EV_NONE, 3, "Vandrell db files in '%root%' will be created if missing...");
const ErrorId MsgServer::Starting =
    M(E_INFO, 4, EV_NONE, 4, "Vandrell Server starting %date% pid %pid% %ver%[ %mode% mode].");
const ErrorId MsgServer::Shutdown =
    M(E_INFO, 2, EV_NONE, 5, "Vandrell Server shutdown %date% pid %pid%.");
const ErrorId MsgServer::StartingBanner = M(E_INFO, 0, EV_NONE, 6, "Vandrell Server starting...");
const ErrorId MsgServer::StoppedBanner = M(E_INFO, 0, EV_NONE, 7, "Vandrell Server stopped...");
const ErrorId MsgServer::VersionBanner =
    M(E_INFO, 2, EV_NONE, 8,
      "Vandrell - The Vandrell version-control server\nFree to use and copy under the terms of "
      "its licence; no warranty.\nRev. %version% (%date%).");
const ErrorId MsgServer::NoRandomSecret =
    M(E_FATAL, 0, EV_FAULT, 9,
      "The server cannot start: the system's random source failed, and its secret cannot be made "
      "without it.");
// RunCommand sets this after merging the random source's own error when Serve made no connection
// key, since call-back digests need that key.
const ErrorId MsgServer::NoRandomConnection =
    M(E_FATAL, 0, EV_FAULT, 10,
      "Connection refused: the server's random source failed, and the connection's key cannot "
      "be made without it.");

const ErrorId MsgServer::BadLimit = M(E_FAILED, 1, EV_USAGE, 111,
                                     "Bad limit '%limit%' in KXLIMITS: the names are handshake, idle, closewait, sendwait, maxmessage, maxunauth, maxvars, maxconnections, maxperaddress and absolutemaps.");
const ErrorId MsgServer::HandshakeFailed = M(E_FAILED, 0, EV_COMM, 20, "Handshake failed.");
const ErrorId MsgServer::TooManyConnections =
    M(E_FAILED, 3, EV_TOOBIG, 114,
      "Connection from %peer% refused: %count% connections are being served, the limit "
      "maxconnections; %refused% refused in a row.");
const ErrorId MsgServer::TooManyFromAddress =
    M(E_FAILED, 3, EV_TOOBIG, 115,
      "Connection from %peer% refused: %count% connections from its address are being served, "
      "the limit maxperaddress; %refused% refused in a row.");
const ErrorId MsgServer::ForkFailed = M(E_FAILED, 0, EV_FAULT, 21, "fork() failed; connection refused.");
// Serve logs this once per connection: the errors LogConnectionError dropped past kLoggedErrors,
// then the peer, then a DateLine.
const ErrorId MsgServer::ErrorsNotLogged = M(E_FAILED, 2, EV_COMM, 113,
                                            "%count% more errors of the connection from "
                                            "%peerAddress% were not logged.");
const ErrorId MsgServer::HandshakeFailuresInARow =
    M(E_FAILED, 1, EV_COMM, 112, "%count% handshakes failed in a row; the server goes on accepting.");
const ErrorId MsgServer::ExitedOnSignal =
    M(E_FATAL, 2, EV_FAULT, 22, "Process %pid% exited on a signal %signal%!");
// Serve logs this only for a fatal error, a positive server debug level or a proxied client, and
// resets the logged-error count first so it always reaches the log.
const ErrorId MsgServer::ConnectionBroken =
    M(E_FAILED, 1, EV_COMM, 23, "Connection from %peerAddress% broken.");
// LogConnectionError appends Operation (when the func variable is set) and DateLine to each error
// it logs.
const ErrorId MsgServer::Operation = M(E_INFO, 1, EV_NONE, 24, "Operation: %command%");
const ErrorId MsgServer::DateLine = M(E_INFO, 1, EV_NONE, 25, "Date %date%:");
// Carries a whole preformatted line, which LogInfoLine and Audit write untagged.
const ErrorId MsgServer::Text = M(E_INFO, 1, EV_NONE, 26, "%text%");

const ErrorId MsgServer::UnknownCommand =
    M(E_FAILED, 0, EV_UNKNOWN, 40, "Unknown command.  Try 'kx help' for info.");
const ErrorId MsgServer::IllegalUsage =
    M(E_FAILED, 0, EV_ILLEGAL, 41, "Illegal command usage.  Try 'kx help' for info.");
// CommonSetUp enforces both directions: user "remote" may call only rmt- functions, and rmt-
// functions run only as "remote".
const ErrorId MsgServer::RemoteUser =
    M(E_FAILED, 0, EV_PROTECT, 42, "User 'remote' is not allowed direct access to commands.");
const ErrorId MsgServer::RemoteOnly =
    M(E_FAILED, 0, EV_PROTECT, 700, "Remote depot requests are served to user 'remote' only.");
// Both come from CommonSetUp comparing the client's unicode variable with the server's setting.
const ErrorId MsgServer::UnicodeServer =
    M(E_FAILED, 0, EV_UPGRADE, 43, "Unicode server permits only unicode enabled clients.");
const ErrorId MsgServer::UnicodeClient =
    M(E_FAILED, 0, EV_CONFIG, 44, "Unicode clients require a unicode enabled server.");
// Set when the user, or a non-empty client, fails CheckIdentifier, the user is empty, or the
// client is empty on a non-rmt request.
const ErrorId MsgServer::BadUserOrClient =
    M(E_FAILED, 0, EV_CONFIG, 45, "Invalid user (KXUSER) or client (KXCLIENT) name.");
// Authenticate: no stored password, no auth trigger, security 1 or more, normal auth mode,
// non-relaxed command.
const ErrorId MsgServer::PasswordMustBeSet =
    M(E_FAILED, 0, EV_PROTECT, 46, "Password must be set before access can be granted.");
// Security 2 or more with a stored password that is not strong, no trigger, outside passwd mode.
const ErrorId MsgServer::PasswordReset =
    M(E_FAILED, 0, EV_PROTECT, 47,
      "The security level of this server requires the password to be reset.");
// Set when the client protocol level is 4 or lower.
const ErrorId MsgServer::ClientTooOld =
    M(E_FAILED, 0, EV_UPGRADE, 48,
      "You need a 98.2 or newer client to access as a password-protected user.");
// A matched ticket with 0 remaining gives LoggedOut, a negative remainder SessionExpired;
// user-logout gets neither.
const ErrorId MsgServer::LoggedOut =
    M(E_FAILED, 0, EV_PROTECT, 49, "Your session was logged out, please login again.");
const ErrorId MsgServer::SessionExpired =
    M(E_FAILED, 0, EV_PROTECT, 50, "Your session has expired, please login again.");
// A password matched, but above security 2 a normal command needs a ticket.
const ErrorId MsgServer::PasswordNotAllowed =
    M(E_FAILED, 0, EV_PROTECT, 51,
      "Password not allowed at this server security level, use 'kx login'.");
// The fallback when nothing matched and no trigger error came back.
const ErrorId MsgServer::BadPassword =
    M(E_FAILED, 0, EV_PROTECT, 52, "Vandrell password (KXPASSWD) invalid or unset.");
// ForwardToAuthServer sets this when connecting fails, then ends the command.
const ErrorId MsgServer::AuthServerFailed =
    M(E_FAILED, 0, EV_COMM, 53, "Remote authorization server access failed.");
const ErrorId MsgServer::ClientAborted =
    M(E_FAILED, 0, EV_CLIENT, 54, "Client side operation(s) failed.  Command aborted.");
const ErrorId MsgServer::RenameHelp =
    M(E_FAILED, 0, EV_USAGE, 55, "See 'kx help rename' for instructions on renaming files.");
const ErrorId MsgServer::TicketsUpgrade =
    M(E_FAILED, 0, EV_UPGRADE, 56, "Must upgrade to 2004.2 kx to access tickets.");
const ErrorId MsgServer::NotImplemented =
    M(E_FAILED, 1, EV_NOTYET, 57, "%command% is not implemented yet.");
const ErrorId MsgServer::NoDatabase =
    M(E_FAILED, 1, EV_NOTYET, 58, "%command% needs the database, which this build cannot open yet.");

// Logged with the user, the port-less caller address and the AuthFailures count, before sleeping
// that count's delay.
const ErrorId MsgServer::AuthFailedLog =
    M(E_WARN, 3, EV_PROTECT, 120,
      "Authentication failed for user '%user%' from %address% (%count% in a row).");
// Logged when AuthFailures::Wait returns a negative wait; the answer then goes unchecked.
const ErrorId MsgServer::AuthRefusedLog =
    M(E_WARN, 2, EV_PROTECT, 121,
      "Authentication answer of user '%user%' from %address% refused unchecked after repeated failures.");

// RunCommand checks every argument and the user, client, host, cwd and os variables before parsing
// flags.
const ErrorId MsgServer::NulInArgument =
    M(E_FAILED, 0, EV_USAGE, 122, "Command arguments and client variables may not hold a NUL byte.");

const ErrorId MsgServer::InfoLine = M(E_INFO, 2, EV_NONE, 80, "%name%: %value%");
const ErrorId MsgServer::NoHelp =
    M(E_FAILED, 1, EV_UNKNOWN, 290, "No help for '%topic%'; 'kx help' lists the commands.");
