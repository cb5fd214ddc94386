// DmAuth: what the user record says about authenticating a user (the
// password verifier, the strong-password mark and the login tickets), and
// the changes the account commands make to it.
//
// Tickets are kept in USticket as digests only (the StoredKey of
// support/authproof.h): a reader of the tables, the journal or a
// checkpoint cannot answer a challenge with them.  USenddate holds the
// latest expiry among them.  USticket text: entries separated by ";", each
// with three fields separated by ",":
//
//   field | meaning
//   ------+-----------------------------------------------------------------
//   1     | host the ticket is good for ("*": every host)
//   2     | expiry, seconds since the epoch; 0 never; a negative value:
//         | logged out at that time (negated)
//   3     | StoredKey of the ticket, 64 lower-case hexadecimal digits
//
// At most kDmMaxTickets entries are kept (the oldest expiries go first);
// entries dead for more than a day are dropped whenever the list is
// written.  Damaged entries are ignored.
#pragma once

#include <vector>

#include "db/dbenv.h"
#include "support/passwordhash.h"

constexpr int kDmMaxTickets = 16;

struct DmTicket {
  StrBuf host;
  long long expiry = 0;
  unsigned char storedKey[kAuthKeyBytes] = {};

  // Seconds left: > 0 live (a ticket that never expires counts as live),
  // 0 logged out, < 0 expired.
  long long Remaining(long long now) const;
};

struct DmAuthRecord {
  bool exists = false;
  StrBuf stored;        // USpassword
  bool strong = false;  // USstrength set
  std::vector<DmTicket> tickets;
};

std::vector<DmTicket> DmParseTickets(const StrPtr& text);
StrBuf DmFormatTickets(const std::vector<DmTicket>& tickets);

// Reads the user's record (exists false when there is none).
DmAuthRecord DmAuthLoad(DbEnv* env, const StrPtr& user, Error* e);

// Rewrites the stored password text when it is still `expected` (the
// upgrade of an older stored form after a successful check).
void DmAuthUpgradePassword(DbEnv* env, const StrPtr& user, const StrPtr& expected,
                           const StrPtr& stored, Error* e);
// Adds a ticket (pruning dead and surplus ones).
void DmAuthAddTicket(DbEnv* env, const StrPtr& user, const DmTicket& t, long long now,
                     Error* e);
// Marks the user's tickets logged out: the one with the given StoredKey,
// or all when key is null.  Returns how many were live.
int DmAuthLogout(DbEnv* env, const StrPtr& user, const unsigned char* key, long long now,
                 Error* e);
// Sets the password (stored verifier text, empty to clear) and its
// strength mark; every ticket of the user is logged out.
void DmAuthSetPassword(DbEnv* env, const StrPtr& user, const StrPtr& stored, bool strong,
                       long long now, Error* e);
