// The client's side of authentication: answering password challenges,
// keeping login tickets, and the account commands' local parts.
//
// Challenges: kx answers only challenges of the current kind with
// parameters at least as strong as it accepts (kPasswordMinIterations
// iterations or more, a salt of 16 hex digits or more, a nonce of 32 hex
// digits or more, iterations at most kPasswordMaxIterations).  Older and
// weaker challenges (a bare nonce, the "pbkdf2-sha256" digest form, fewer
// iterations, a short salt) are refused with a message unless the user
// sets KXAUTHLEGACY=1; a hostile server cannot harvest an answer that is
// cheaper to crack than the verifier it should hold.
//
// Tickets file ($KXTICKETS, else $HOME/.kxtickets), mode 0600, one line per
// ticket: "<port>=<user>:<ticket>".  Replaced whole through a temporary
// file and a rename.
#pragma once

#include <string>
#include <vector>

#include "rpc/rpc.h"

class KxClient;

void ClientCrypto(Rpc* r, Error* e);
void ClientSetPassword(Rpc* r, Error* e);
void ClientNewPassword(Rpc* r, Error* e);

struct TicketEntry {
  std::string port, user, ticket;
};
std::string TicketsPath();
std::vector<TicketEntry> ReadTickets(const std::string& path);
bool WriteTickets(const std::string& path, const std::vector<TicketEntry>& t, Error* e);

// "kx tickets": lists the tickets file.  Returns the exit status.
int ListTickets();
