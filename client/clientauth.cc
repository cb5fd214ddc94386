/*
 * Carries out a client command's authentication steps: it answers the server's challenge, keeps
 * tickets in a per-user file and supplies the new password for passwd. ClientCrypto runs first. It
 * leaves on the KxClient the keys it derived (authKey and ticketKey, each with its have-flag) and
 * the challenge token in authAm. ClientSetPassword and ClientNewPassword use that state to unseal
 * a ticket or seal a password bound to the same challenge, so they only work after it. The tickets
 * file holds one port=user:ticket line per entry; ReadTickets parses it and WriteTickets rewrites
 * it whole.
 */
#include "clientauth.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "kxclient.h"
#include "msgclient.h"
#include "support/authproof.h"
#include "sys/filesys.h"
#include "sys/localpath.h"

namespace {

KxClient* C(Rpc* r) { return KxClient::Of(r); }

// An unset variable and one set to an empty string both give "", so callers fall back in the same
// way.
std::string Env(const char* name) {
  const char* v = getenv(name);
  return v && *v ? v : "";
}

std::string ReadSecret(KxClient* c, const char* prompt) {
  // The prompt goes where the command's messages go: standard error when
  // standard output carries only the command's data.
  auto say = [c](const char* text) {
    if (!c->settings.dataOnly) return c->Out(text);
    Error ignored;  // standard error itself failed: nowhere to say so
    KxWriteStderr(text, (int)strlen(text), &ignored);
  };
  say(prompt);
  // Echo is restored, with a newline, only when SysSetEcho reports it turned echo off, since the
  // user's Enter was not shown.
  bool tty = SysSetEcho(0, false);
  std::string line;
  Error e;
  KxReadStdinLine(&line, &e);  // a failed read is reported and reads as no answer
  c->Report(e);
  if (tty) {
    SysSetEcho(0, true);
    say("\n");
  }
  // Dropping a trailing carriage return makes CRLF input match; a failed read gives an empty
  // answer.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

StrRef Ref(const std::string& s) { return StrRef(s.data(), (int)s.size()); }

// The legacy answers (allowed only by KXAUTHLEGACY=1).
std::string Md5Hex(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_md5(), nullptr);
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Each digest byte becomes two uppercase hex digits, high nibble first: 0x3C gives "3C".
  for (unsigned i = 0; i < len; i++) (out += hex[md[i] >> 4]) += hex[md[i] & 15];
  return out;
}

std::string LegacyAnswer(const std::string& password, const std::string& token) {
  const std::string scheme = "pbkdf2-sha256$";
  size_t last = token.rfind('$');
  if (token.rfind(scheme, 0) != 0 || last == std::string::npos)
    return Md5Hex(Md5Hex(password) + token);
  // For "pbkdf2-sha256$1000$abc$n", a is 13, b is 18 and last is 22, so the iteration count is
  // 1000 and the salt "abc"; the key's hex then goes right after the last '$' before hashing. For
  // "pbkdf2-sha256$1000$n", b equals last, so the MD5 form is used instead.
  size_t a = scheme.size() - 1, b = token.find('$', a + 1);
  if (b == std::string::npos || b >= last) return Md5Hex(Md5Hex(password) + token);
  int iterations = atoi(token.substr(a + 1, b - a - 1).c_str());
  std::string salt = token.substr(b + 1, last - b - 1);
  // An iteration count out of range gives an empty answer rather than the MD5 form.
  if (iterations <= 0 || iterations > kPasswordMaxIterations) return "";
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), (int)password.size(),
                    reinterpret_cast<const unsigned char*>(salt.data()), (int)salt.size(),
                    iterations, EVP_sha256(), sizeof out, out);
  StrBuf hex = AuthHex(out, sizeof out);
  return Md5Hex(token.substr(0, last + 1) + hex.Text() + token.substr(last + 1));
}

std::string FindTicket(KxClient* c) {
  // The first entry matching both this command's port and its user wins; with none, or with no
  // file, the result is "".
  for (const TicketEntry& t : ReadTickets(TicketsPath()))
    if (t.port == c->settings.port && t.user == c->settings.user) return t.ticket;
  return "";
}

void Refuse(KxClient* c, const std::string& why) {
  Error e;
  // It only reports: the answer stays empty, so ClientCrypto still replies, with an empty token.
  e.Set(MsgClient::WeakChallenge) << why.c_str();
  c->Report(e);
}

}  // namespace

std::string TicketsPath() {
  // KXTICKETS wins; otherwise .kxtickets in HOME, or in the current directory when HOME is unset
  // or empty.
  std::string p = Env("KXTICKETS");
  if (!p.empty()) return p;
  std::string home = Env("HOME");
  return (home.empty() ? std::string(".") : home) + "/.kxtickets";
}

std::vector<TicketEntry> ReadTickets(const std::string& path) {
  std::vector<TicketEntry> out;
  // An absent file gives an empty list, and an open or read error ends reading silently, keeping
  // what was read. The size limit is checked before each block, so the text can pass it by up to
  // one block.
  if (!(SysPathFlags(Ref(path)) & FSF_EXISTS)) return out;
  std::unique_ptr<FileSys> f(CreateFile(LFT_BINARY));
  f->Set(Ref(path));
  Error e;
  f->Open(FOM_READ, &e);
  StrBuf buf;
  char block[kFileBlock];
  int n = 0;
  // A tickets file is small: anything past a megabyte is not read.
  while (!e.Test() && buf.Length() < (1 << 20) && (n = f->Read(block, sizeof block, &e)) > 0)
    buf.Append(block, n);
  f->Close(&e);
  std::string text(buf.Text(), (size_t)buf.Length());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    // The first '=' ends the port and the last ':' starts the ticket, so "host:1666=bob:ABC" gives
    // port "host:1666", user "bob" and ticket "ABC". Lines lacking either mark, or whose last ':'
    // comes before the '=', are skipped.
    size_t eq = line.find('='), colon = line.rfind(':');
    if (eq == std::string::npos || colon == std::string::npos || colon < eq) continue;
    out.push_back({line.substr(0, eq), line.substr(eq + 1, colon - eq - 1), line.substr(colon + 1)});
  }
  return out;
}

// Written to a temporary file beside the tickets file, readable and
// writable by its owner only, and renamed over it.
bool WriteTickets(const std::string& path, const std::vector<TicketEntry>& t, Error* e) {
  std::string text;
  for (const TicketEntry& x : t) text += x.port + "=" + x.user + ":" + x.ticket + "\n";
  std::unique_ptr<FileSys> tmp(CreateFile(LFT_BINARY | LFT_EXCLUSIVE));
  tmp->MakeTempBeside(Ref(path));
  // Each step runs only if no earlier one failed. The temporary file stays marked for deletion on
  // close until the rename succeeds, so a failed write does not replace the old tickets file.
  tmp->SetDeleteOnClose();
  tmp->SetPerms(FPM_ROO);
  tmp->Open(FOM_WRITE, e);
  if (!e->Test()) tmp->Write(text.data(), (int)text.size(), e);
  if (!e->Test()) tmp->Close(e);
  std::unique_ptr<FileSys> target(CreateFile(LFT_BINARY));
  target->Set(Ref(path));
  if (!e->Test()) tmp->Rename(target.get(), e);
  if (e->Test()) return false;
  tmp->ClearDeleteOnClose();
  return true;
}

int ListTickets() {
  std::string text;
  for (const TicketEntry& t : ReadTickets(TicketsPath()))
    text += t.port + " (" + t.user + ") " + t.ticket + "\n";
  return KxPrintStdout(text);
}

void ClientCrypto(Rpc* r, Error*) {
  KxClient* c = C(r);
  std::string token = c->Var("token");
  std::string confirm = c->Var("confirm");
  bool wantPassword = c->Has("password");
  // Keys from an earlier challenge must not carry over; only the branch below that handles this
  // challenge sets them again.
  c->haveAuthKey = c->haveTicketKey = false;
  std::string answer, answer2;

  // The password (asked for when needed) and the ticket that answer.
  auto secrets = [&](std::string* password, std::string* ticket) {
    *password = c->settings.password;
    *ticket = AuthIsTicket(Ref(*password)) ? *password : "";
    // A password that is itself a ticket serves as the ticket. The tickets file is read only when
    // the server did not ask for a password. When it did, passwd's old password comes first, and
    // the user is prompted only if no password was given.
    if (ticket->empty() && !wantPassword) *ticket = FindTicket(c);
    if (wantPassword) {
      if (!c->settings.oldPassword.empty())
        *password = c->settings.oldPassword;
      else if (password->empty())
        *password = ReadSecret(c, c->settings.command == "passwd" ? "Enter old password: "
                                                                  : "Enter password: ");
    }
  };
  // The ticket's client key proves the token in token2 and is kept, so a ticket or password sealed
  // later can use it.
  auto ticketProof = [&](const std::string& ticket) {
    if (ticket.empty()) return;
    unsigned char tkey[kAuthKeyBytes];
    AuthTicketClientKey(Ref(ticket), tkey);
    answer2 = AuthProof(tkey, Ref(token)).Text();
    std::copy(tkey, tkey + kAuthKeyBytes, c->ticketKey);
    c->haveTicketKey = true;
  };

  AuthChallenge ch;
  unsigned char serverPub[32];
  if (AuthParseExternal(Ref(token), serverPub)) {
    // The server checks passwords externally: the password goes sealed
    // with a key agreed for this challenge alone.
    std::string password, ticket;
    secrets(&password, &ticket);
    if (!password.empty() && !AuthIsTicket(Ref(password))) {
      unsigned char key[kAuthKeyBytes];
      bool ok = false;
      answer = AuthExternalAnswer(Ref(token), Ref(password), key, &ok).Text();
      if (ok) {
        std::copy(key, key + kAuthKeyBytes, c->authKey);
        c->haveAuthKey = true;
      } else {
        answer.clear();
      }
    }
    ticketProof(ticket);
    // This is the context that later AuthUnseal and AuthSeal calls bind to.
    c->authAm = token;
  } else if (!AuthParseChallenge(Ref(token), &ch)) {
    // A token that is neither external nor a parsed challenge is answered only when legacyAuth is
    // set, and then from the configured password alone: no prompt, no tickets file and no kept
    // key.
    if (!c->settings.legacyAuth) {
      Refuse(c, "an older answer form");
    } else if (!c->settings.password.empty()) {
      answer = LegacyAnswer(c->settings.password, token);
    }
  } else if (ch.iterations > kPasswordMaxIterations) {
    Refuse(c, "too many iterations");
  } else if (!c->settings.legacyAuth &&
             (ch.iterations < kPasswordMinIterations || ch.salt.Length() < 16 ||
              ch.nonce.Length() < 32)) {
    Refuse(c, ch.iterations < kPasswordMinIterations ? "too few iterations"
              : ch.salt.Length() < 16                ? "a short salt"
                                                     : "a short nonce");
  } else {
    std::string password, ticket;
    secrets(&password, &ticket);
    unsigned char key[kAuthKeyBytes];
    // Without a password nothing is answered here, but a ticket proof can still go in token2.
    if (!password.empty()) {
      PasswordClientKey(Ref(password), ch.md5, ch.salt, ch.iterations, key);
      answer = AuthProof(key, Ref(token)).Text();
      std::copy(key, key + kAuthKeyBytes, c->authKey);
      c->haveAuthKey = true;
    }
    ticketProof(ticket);
    c->authAm = token;
  }
  // The token is sent even when empty, and the reply goes to the function the server named in
  // confirm, or else to crypto.
  r->SetVar("token", answer.c_str());
  if (!answer2.empty()) r->SetVar("token2", answer2.c_str());
  r->Invoke(confirm.empty() ? "crypto" : confirm.c_str());
}

// The server hands over a new ticket ("ticket", sealed with the client key
// of this command's password proof), or drops one ("logout").
void ClientSetPassword(Rpc* r, Error*) {
  KxClient* c = C(r);
  std::string user = c->Has("user") ? c->Var("user") : c->settings.user;
  std::string path = TicketsPath();
  std::vector<TicketEntry> all = ReadTickets(path);
  std::vector<TicketEntry> kept;
  // Every entry for this port and user is dropped first, so exactly one remains after a new ticket
  // is added; a logout rewrites the file only when something was dropped.
  for (const TicketEntry& t : all)
    if (!(t.port == c->settings.port && t.user == user)) kept.push_back(t);
  if (c->Has("logout")) {
    Error e;
    if (kept.size() != all.size() && !WriteTickets(path, kept, &e)) c->Report(e);
    return;
  }
  std::string sealed = c->Var("ticket");
  StrBuf ticket;
  // The sealed ticket is tried with the password key, then with the ticket key, both bound to
  // authAm; the clear form is taken only when neither opens it.
  bool opened = (c->haveAuthKey && AuthUnseal(c->authKey, "ticket", Ref(c->authAm), Ref(sealed),
                                              &ticket)) ||
                (c->haveTicketKey && AuthUnseal(c->ticketKey, "ticket", Ref(c->authAm),
                                                Ref(sealed), &ticket));
  if (!opened && c->Has("ticketclear")) {
    // A caller without a password has no key to seal with.
    ticket.Set(c->Var("ticketclear").c_str());
    opened = true;
  }
  // Whatever was opened must still pass AuthIsTicket before it is printed or stored.
  if (!opened || !AuthIsTicket(ticket)) {
    Error e;
    e.Set(MsgClient::BadTicket);
    c->Report(e);
    return;
  }
  if (c->Has("print")) {
    c->Out(std::string(ticket.Text(), ticket.Length()) + "\n");
    return;
  }
  kept.push_back({c->settings.port, user, ticket.Text()});
  Error e;
  if (!WriteTickets(path, kept, &e)) c->Report(e);
}

// The new password for passwd: from -P, else asked twice.  Sealed with the
// client key of this command's proof when the server asks for it.
void ClientNewPassword(Rpc* r, Error*) {
  KxClient* c = C(r);
  std::string pw = c->settings.newPassword;
  if (pw.empty()) {
    pw = ReadSecret(c, "Enter new password: ");
    std::string again = ReadSecret(c, "Re-enter new password: ");
    // A mismatch calls decline instead of confirm, after reporting.
    if (pw != again) {
      Error e;
      e.Set(MsgClient::PasswordsDiffer);
      c->Report(e);
      c->Echo({"confirm", "decline", "data", "seal", "newpassword", "noecho"});
      c->CallBack("decline");
      return;
    }
  }
  std::string label = c->Var("seal");
  std::string data = pw;
  if (!label.empty()) {
    // Setting sealby to "ticket" selects the ticket key, and any other value selects the password
    // key. The chosen key must have been derived by ClientCrypto, or the password is declined with
    // BadTicket. Without a seal label, the password goes as typed.
    bool byTicket = c->Var("sealby") == "ticket";
    const unsigned char* key = byTicket ? c->ticketKey : c->authKey;
    if (byTicket ? !c->haveTicketKey : !c->haveAuthKey) {
      Error e;
      e.Set(MsgClient::BadTicket);
      c->Report(e);
      c->Echo({"confirm", "decline", "data", "seal", "newpassword", "noecho"});
      c->CallBack("decline");
      return;
    }
    data = AuthSeal(key, label.c_str(), Ref(c->authAm), Ref(pw)).Text();
  }
  c->Echo({"confirm", "decline", "data", "noecho", "sealby"});
  r->SetVar("data", Ref(data));
  c->CallBack("confirm");
}
