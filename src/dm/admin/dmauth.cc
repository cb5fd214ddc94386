/*
 * Reads and rewrites the authentication fields of a db.user row. DmParseTickets and
 * DmFormatTickets convert between the USticket text and DmTicket values. Every writer goes through
 * UpdateUser, which write-locks db.user, fetches the row, lets a lambda change it and puts it back
 * only when the lambda returns true. The ticket writers parse the list, change it, Prune it and
 * store it with USenddate recomputed by EndDate. Logging out keeps the entry but sets its expiry
 * to minus the logout time.
 */
#include "dm/admin/dmauth.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "db/dbtable.h"
#include "dm/dmrow.h"
#include "support/authproof.h"

namespace {

// Only lower-case digits are accepted, so an upper-case key digit makes the whole entry damaged
// and skipped.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One day in seconds: how long an expired or logged-out entry is kept past its time.
constexpr long long kDeadKeep = 86400;

void Prune(std::vector<DmTicket>* v, long long now) {
  v->erase(std::remove_if(v->begin(), v->end(),
                          [&](const DmTicket& t) {
                            // A logged-out entry holds minus its logout time, so the absolute
                            // value is when it died. For example, expiry -1000 with now 100000 is
                            // before 13600 and is dropped.
                            long long dead = t.expiry < 0 ? -t.expiry : t.expiry;
                            return t.expiry != 0 && dead < now - kDeadKeep;
                          }),
           v->end());
  // Logged-out entries sort below every positive expiry, so the trim removes them first.
  if ((int)v->size() > kDmMaxTickets) {
    // Keep the latest expiries (0, never, counts as the latest).
    std::stable_sort(v->begin(), v->end(), [](const DmTicket& a, const DmTicket& b) {
      long long x = a.expiry == 0 ? (1LL << 62) : a.expiry;
      long long y = b.expiry == 0 ? (1LL << 62) : b.expiry;
      return x > y;
    });
    v->resize(kDmMaxTickets);
  }
}

// Only positive expiries raise the result, so a list holding only never-expiring or logged-out
// tickets gives 0.
long long EndDate(const std::vector<DmTicket>& v) {
  long long end = 0;
  for (const DmTicket& t : v)
    if (t.expiry > end) end = t.expiry;
  return end;
}

// Runs change on the user's row under a write lock and writes it back.
template <typename F>
void UpdateUser(DbEnv* env, const StrPtr& user, F change, Error* e) {
  DbLockSet ls(env);
  DbTable* t = ls.Request("db.user", DB_WRITE, e);
  if (!t || e->Test() || !ls.Acquire(e)) return;
  DmRow u(t);
  u.SetStr(USuser, user);
  // Unless exactly one row is found, the lambda never runs and nothing is written.
  if (u.Get(e) != 1) return;
  // The row is written only when the lambda reports a change, as DmAuthUpgradePassword's mismatch
  // does not.
  if (change(u)) u.Put(e);
  ls.Release(e);
}

}  // namespace

long long DmTicket::Remaining(long long now) const {
  if (expiry == 0) return 1LL << 40;
  if (expiry < 0) return 0;
  long long left = expiry - now;
  // An expiry equal to now gives -1, not 0, so 0 stays reserved for logged-out tickets.
  return left > 0 ? left : (left == 0 ? -1 : left);
}

std::vector<DmTicket> DmParseTickets(const StrPtr& text) {
  std::vector<DmTicket> out;
  const char* p = text.Text();
  const char* end = p + text.Length();
  // Stops after four times kDmMaxTickets valid entries, bounding memory for an oversized field;
  // the remaining text is ignored.
  while (p < end && (int)out.size() < 4 * kDmMaxTickets) {
    const char* semi = std::find(p, end, ';');
    const char* c1 = std::find(p, semi, ',');
    const char* c2 = c1 < semi ? std::find(c1 + 1, semi, ',') : semi;
    // An entry needs two commas and a third field of exactly 2 * kAuthKeyBytes characters;
    // anything else is skipped.
    if (c1 < semi && c2 < semi && semi - c2 - 1 == 2 * kAuthKeyBytes) {
      DmTicket t;
      t.host.Set(p, (int)(c1 - p));
      StrBuf num(StrRef(c1 + 1, (int)(c2 - c1 - 1)));
      // atoll stops at the first non-digit, and text with no number reads as 0, the never-expires
      // value.
      t.expiry = std::atoll(num.Text());
      bool ok = !t.host.IsEmpty();
      for (int i = 0; i < kAuthKeyBytes && ok; i++) {
        int a = HexVal(c2[1 + 2 * i]), b = HexVal(c2[2 + 2 * i]);
        ok = a >= 0 && b >= 0;
        t.storedKey[i] = (unsigned char)(a * 16 + b);
      }
      if (ok) out.push_back(t);
    }
    // A last entry without ';' moves p to end and ends the loop.
    p = semi < end ? semi + 1 : end;
  }
  return out;
}

StrBuf DmFormatTickets(const std::vector<DmTicket>& tickets) {
  StrBuf out;
  for (const DmTicket& t : tickets) {
    if (!out.IsEmpty()) out << ";";
    out << t.host << "," << t.expiry << "," << AuthHex(t.storedKey, kAuthKeyBytes);
  }
  return out;
}

DmAuthRecord DmAuthLoad(DbEnv* env, const StrPtr& user, Error* e) {
  DmAuthRecord a;
  DbLockSet ls(env);
  DbTable* t = ls.Request("db.user", DB_READ, e);
  if (!t || e->Test() || !ls.Acquire(e)) return a;
  DmRow u(t);
  u.SetStr(USuser, user);
  if (u.Get(e) != 1) return a;
  a.exists = true;
  a.stored.Set(u.Str(USpassword));
  a.strong = u.Int(USstrength) != 0;
  a.tickets = DmParseTickets(u.Str(USticket));
  ls.Release(e);
  return a;
}

void DmAuthUpgradePassword(DbEnv* env, const StrPtr& user, const StrPtr& expected,
                           const StrPtr& stored, Error* e) {
  UpdateUser(env, user, [&](DmRow& u) {
    // Rewrites only while the stored text is still the one the caller checked, so a password
    // changed in between is left alone.
    if (u.Str(USpassword) != expected) return false;
    u.SetStr(USpassword, stored);
    return true;
  }, e);
}

void DmAuthAddTicket(DbEnv* env, const StrPtr& user, const DmTicket& t, long long now,
                     Error* e) {
  UpdateUser(env, user, [&](DmRow& u) {
    std::vector<DmTicket> v = DmParseTickets(u.Str(USticket));
    v.push_back(t);
    Prune(&v, now);
    u.SetStr(USticket, DmFormatTickets(v));
    u.SetInt(USenddate, EndDate(v));
    return true;
  }, e);
}

int DmAuthLogout(DbEnv* env, const StrPtr& user, const unsigned char* key, long long now,
                 Error* e) {
  int live = 0;
  UpdateUser(env, user, [&](DmRow& u) {
    std::vector<DmTicket> v = DmParseTickets(u.Str(USticket));
    for (DmTicket& t : v) {
      // With a key, only the matching entry is touched; CRYPTO_memcmp takes the same time wherever
      // the bytes differ.
      if (key && CRYPTO_memcmp(key, t.storedKey, kAuthKeyBytes) != 0) continue;
      if (t.Remaining(now) > 0) live++;
      // An entry already logged out keeps its first logout time; a never-expiring one becomes -now
      // as well.
      if (t.expiry >= 0) t.expiry = -now;
    }
    Prune(&v, now);
    u.SetStr(USticket, DmFormatTickets(v));
    u.SetInt(USenddate, EndDate(v));
    return true;
  }, e);
  return live;
}

void DmAuthSetPassword(DbEnv* env, const StrPtr& user, const StrPtr& stored, bool strong,
                       long long now, Error* e) {
  UpdateUser(env, user, [&](DmRow& u) {
    std::vector<DmTicket> v = DmParseTickets(u.Str(USticket));
    for (DmTicket& t : v)
      if (t.expiry >= 0) t.expiry = -now;
    Prune(&v, now);
    u.SetStr(USpassword, stored);
    u.SetInt(USstrength, strong ? 1 : 0);
    u.SetStr(USticket, DmFormatTickets(v));
    u.SetInt(USenddate, EndDate(v));
    // USupdate records the time of this password change.
    u.SetInt(USupdate, now);
    return true;
  }, e);
}
