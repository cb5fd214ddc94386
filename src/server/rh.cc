#include "server/rh.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cassert>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "dm/admin/dmauth.h"
#include "dm/dmtrigger.h"
#include "dm/forms/dmspecmgr.h"
#include "dm/forms/dmuser.h"
#include "policy/authfail.h"
#include "policy/cmdrights.h"
#include "policy/groups.h"
#include "policy/identifier.h"
#include "policy/monitor.h"
#include "rpc/rpcrelay.h"
#include "server/cmdlog.h"
#include "server/msgserver.h"
#include "server/version.h"
#include "support/authproof.h"
#include "support/debug.h"
#include "support/strops.h"
#include "sys/serverproc.h"

namespace {

// What a client says of itself (program name, version, address behind a
// proxy) goes into the log and the monitor table: text up to the first NUL
// (no record may hold one), at most 256 bytes.
void SetInfoText(StrBuf* to, const StrPtr& v) {
  const char* nul = static_cast<const char*>(memchr(v.Text(), 0, (size_t)v.Length()));
  int n = nul ? (int)(nul - v.Text()) : v.Length();
  to->Set(v.Text(), n < 256 ? n : 256);
}

int ServerDebug() { return DebugLevel(DebugArea::server); }

// Upper-case hexadecimal MD5 of the concatenated parts.
StrBuf Md5Hex(std::initializer_list<StrPtr> parts) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  for (const StrPtr& p : parts) EVP_DigestUpdate(ctx, p.Text(), (size_t)p.Length());
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  static const char hex[] = "0123456789ABCDEF";
  StrBuf out;
  for (unsigned i = 0; i < len; i++) {
    out.Append(hex[md[i] >> 4]);
    out.Append(hex[md[i] & 15]);
  }
  return out;
}

// `bytes` random bytes (at most 32) as hexadecimal; empty, with the
// failure in e, when the system's random source fails.
StrBuf RandomHex(int bytes, Error* e) {
  unsigned char raw[32];
  if (bytes > 32) bytes = 32;
  StrBuf out;
  if (!SysRandomSecure(raw, bytes, e)) return out;
  static const char hex[] = "0123456789ABCDEF";
  for (int i = 0; i < bytes; i++) {
    out.Append(hex[raw[i] >> 4]);
    out.Append(hex[raw[i] & 15]);
  }
  return out;
}

// True when the caller's workspace record has the "compress" option.
bool WorkspaceCompresses(const StrPtr& client, Error* e) {
  constexpr int kCompressOption = 4;  // DOoptions bit of "compress"
  DbEnv* env = DbProcessEnv();
  if (!env) return false;
  DbLockSet ls(env);
  DbTable* domain = ls.Request("db.domain", DB_READ, e);
  if (!domain || e->Test() || !ls.Acquire(e)) return false;
  DmRow d(domain);
  d.SetStr(DOname, client);
  return d.Get(e) == 1 && d.Int(DOtype) == 'c' && (d.Int(DOoptions) & kCompressOption);
}

// A client's limit, read as a decimal number (its leading digits; no
// number gives 0), replaces the groups' one unless it is 0 or negative.
// Only a caller allowed to loosen limits (super) may replace a group's
// limit by a larger one or by none: for the others the limits the
// administrator set bound what their commands may cost.
int LimitFrom(const StrPtr* clientValue, int groupValue, bool mayLoosen) {
  int v = clientValue ? clientValue->Atoi() : 0;
  if (v <= 0) return groupValue;
  if (!mayLoosen && groupValue > 0 && v > groupValue) return groupValue;
  return v;
}

}  // namespace

Rh::Rh(RhServer* server) : Rpc(server), server_(server) {
  const ServerSettings& s = server->Settings();
  // A peer that has not shown who it is gets the smaller bound until one
  // of its commands passes authentication and the rights check.
  SetMaxMessage((unsigned)(s.maxUnauthMessage < s.maxMessage ? s.maxUnauthMessage : s.maxMessage));
  SetMaxVars(s.maxVars);
  SetCloseWait(s.closeWaitSecs * 1000);
  SetSendWait(s.sendWaitSecs * 1000);
  startTime_.AppendInt(SysNowSeconds());
  log_ = *server->ServiceLog();
}

Rh::~Rh() {
  DbEnv* env = DbProcessEnv();
  if (env && env->KeepAlive() == &caller_) env->SetKeepAlive(nullptr);
}

StrBuf Rh::CallBackDigest(const StrPtr& func, const StrPtr* state) {
  return Md5Hex({func, state ? *state : StrRef(""), startTime_, server_->Secret(),
                 connectionKey_});
}

void Rh::ProtectCallBack(const char* func, int state) {
  StrBuf st;
  if (state >= 0) {
    st.AppendInt(state);
    SetVar("state", st);
  }
  SetVar("func2", CallBackDigest(StrRef(func), state >= 0 ? &st : nullptr));
}

// What the running command hands the client, by the variable it is set in.
void Rh::VSetVar(const StrPtr& name, const StrPtr& value) {
  Rpc::VSetVar(name, value);
  if (ended_ || value.IsEmpty()) return;
  static const char* const kinds[][2] = {
      {"confirm", "func"},      {"decline", "func"},      {"open", "func"},
      {"write", "func"},        {"mergeConfirm", "func"}, {"mergeDecline", "func"},
      {"handle", "handle"},     {"depotRec", "rec"},      {"baseDepotRec", "rec"},
  };
  for (const auto& k : kinds) {
    if (name != k[0]) continue;
    issued_.insert(IssuedKey(k[1], value));
    return;
  }
}

// The set's entry for a value: its kind, a NUL, the value itself (the
// server's own text, so an exact comparison and no digest per message; a
// handle is set again for every block of a file sent).
std::string Rh::IssuedKey(const char* kind, const StrPtr& value) {
  std::string key(kind);
  key.push_back('\0');
  key.append(value.Text(), (size_t)value.Length());
  return key;
}

int Rh::ReceiveWaitMs() {
  if (Depth() != 1) return 0;
  const ServerSettings& s = server_->Settings();
  if (RecvMessages() == 0) return s.handshakeSecs * 1000;
  return ended_ ? s.idleSecs * 1000 : 0;
}

bool Rh::Issued(const char* kind, const StrPtr& value) {
  if (ended_) return false;
  return issued_.count(IssuedKey(kind, value)) != 0;
}

StrBuf Rh::ServerAddress() { return GetAddress(NET_ADDR_PORT); }

StrBuf Rh::ServerVersion() {
  StrBuf v;
  v << VersionInfo::Version() << " (" << VersionInfo::kDate << ")";
  return v;
}

// Serving one connection.

void Rh::Accepted() { peer_ = GetPeerAddress(NET_ADDR_PORT); }

StrBuf Rh::LoggedPeer() const {
  StrBuf p(peer_);
  if (!linkPeer_.IsEmpty()) p << " (connected from " << linkPeer_ << ")";
  return p;
}

void Rh::MakeConnectionKey() { connectionKey_ = RandomHex(8, &keyError_); }

void Rh::Serve() {
  assert(IsConnected());  // accepted -> serving
  // The key is made here, by the process that serves the connection, not
  // when the object waits for one.  Without it the connection serves no
  // command (RunCommand).
  MakeConnectionKey();
  log_ = *server_->ServiceLog();
  if (server_->AuditOn()) audit_ = *server_->AuditLog();
  if (peer_.IsEmpty()) Accepted();
  // The tracking report covers this connection's work only, not what the
  // server process counted before (start-up, earlier connections).
  if (DbEnv* env = DbProcessEnv()) env->ResetStats();

  Dispatch(RPC_DISPATCH_UNTIL_RELEASE, server_->GetTables());
  Disconnect();
  if (unloggedErrors_) {
    Error summary;
    summary.Set(MsgServer::ErrorsNotLogged) << unloggedErrors_ << LoggedPeer();
    summary.Set(MsgServer::DateLine) << SysDateText();
    log_.Log(summary);
    unloggedErrors_ = 0;
  }

  if (SendError()->GetSeverity() >= E_FAILED || RecvError()->GetSeverity() >= E_FAILED) {
    Error err = SendError()->GetSeverity() >= E_FAILED ? *SendError() : *RecvError();
    bool quiet = !err.IsFatal() && ServerDebug() <= 0 && proxyLevel_ == 0;
    if (!quiet) {
      err.Set(MsgServer::ConnectionBroken) << LoggedPeer();
      loggedErrors_ = 0;  // the end of a connection is always told
      LogConnectionError(err);
    }
    if (!ended_) {
      ended_ = true;
      Error acct;
      Accounting(&acct);
    }
  }
  MonitorClose();
}

void Rh::LogConnectionError(const Error& e) {
  if (loggedErrors_ >= kLoggedErrors) {
    unloggedErrors_++;
    return;
  }
  loggedErrors_++;
  Error copy = e;
  if (const StrPtr* func = GetVar("func")) copy.Set(MsgServer::Operation) << *func;
  copy.Set(MsgServer::DateLine) << SysDateText();
  log_.Log(copy);
}

void Rh::LogInfoLine(const StrPtr& text) {
  Error info;
  info.Set(MsgServer::Text) << text;
  log_.LogUntagged(info);
}

// Reporting to the client, by its protocol level.

void Rh::ReportError(Error* e) {
  if (!e->IsSet()) return;
  if (e->IsFatal()) {
    LogConnectionError(*e);
    SetVar("fatal");
    fatals_++;
  }
  if (clientLevel_ >= 54) {
    e->Marshall0(this);
    InvokeDuplexRev("client-Message");
  } else if (e->IsInfo()) {
    StrBuf data;
    e->Fmt(&data, 0);
    SetVar("data", data);
    if (e->GetGeneric()) SetVar("level", (long long)e->GetGeneric());
    InvokeDuplexRev("client-OutputInfo");
  } else if (clientLevel_ >= 7) {
    StrBuf data;
    e->Marshall1(&data);
    SetVar("data", data);
    InvokeDuplexRev("client-HandleError");
  } else {
    if (e->IsWarning()) SetVar("warning");
    StrBuf data;
    e->Fmt(&data, EF_NEWLINE);
    SetVar("data", data);
    InvokeDuplexRev("client-OutputError");
  }
  e->Clear();
}

// The function tables' handlers.

void Rh::RunFunction(Error* e) {
  const StrPtr* func = GetVar("func");
  const RhCommandDef* def = func ? FindCommandDef(*func) : nullptr;
  if (!def) {
    OnUnknownFunction(e);
    return;
  }
  if (def->options)
    RunCommand(*def, e);
  else
    RunCallBack(*def, e);
}

void Rh::RunCommand(const RhCommandDef& def, Error* e) {
  if (connectionKey_.IsEmpty()) {
    // Its call-backs could not be told from forged ones.
    e->Merge(keyError_);
    e->Set(MsgServer::NoRandomConnection);
    return;
  }
  ClearIssued();
  ended_ = false;
  awaiting_ = false;
  running_ = true;
  cmdStartMillis_ = SysNowMillis();
  cmdStartCpu_ = SysCpuMillis();

  // What is known of the caller before (or without) the set-up.
  caller_ = DmCaller();
  protections_.reset();
  caller_.func.Set(def.name);
  usage_ = def.usage;
  caller_.mode = def.mode;
  const char* const names[] = {"user", "client", "host", "cwd", "os"};
  StrBuf* const fields[] = {&caller_.user, &caller_.client, &caller_.host, &caller_.cwd,
                            &caller_.os};
  for (int i = 0; i < 5; i++)
    if (const StrPtr* v = GetVar(names[i])) fields[i]->Set(*v);
  caller_.tagged = protoTag_ || GetVar("tag");
  // The caller is the command's database keep-alive: its limits, the
  // client's connection and the process monitor stop long operations.
  caller_.connection = GetTransport();
  if (DbEnv* env = DbProcessEnv()) env->SetKeepAlive(&caller_);

  if (const StrPtr* prog = GetVar("prog")) SetInfoText(&program_, *prog);
  if (const StrPtr* ver = GetVar("version")) SetInfoText(&version_, *ver);

  int argc = GetArgc();
  std::vector<StrRef> args((size_t)argc);
  for (int i = 0; i < argc; i++) args[(size_t)i].Set(*GetArgv(i, e));
  // Arguments and the caller's names become records (descriptions,
  // counters, file names, workspace and user names): text, never a NUL,
  // which no record of a table may hold.
  bool nul = false;
  for (const StrRef& a : args) nul = nul || memchr(a.Text(), 0, (size_t)a.Length()) != nullptr;
  for (StrBuf* f : fields) nul = nul || memchr(f->Text(), 0, (size_t)f->Length()) != nullptr;
  if (nul) e->Set(MsgServer::NulInArgument);
  if (!e->Test()) flags_.Parse(argc, args.data(), def.options, def.counts, *def.usage, e);
  if (!e->Test() && def.argsUnless) flags_.RequireArgsUnless(def.argsUnless, *def.usage, e);

  if (!e->Test() && def.mode >= 0) CommonSetUp(def.mode, DM_AUTH_NORMAL, e);
  if (!e->Test()) def.handler(this, e);
  TakeDroppedFailure(e);
  running_ = false;
  if (!awaiting_ || e->Test()) EndCommand(e);
  e->Clear();
}

void Rh::RunCallBack(const RhCommandDef& def, Error* e) {
  bool nested = running_;
  // Only what the running command issued: its call-back names, its
  // handles, the records it sent.  Abandoning the running command is
  // always the client's to ask.  A request of another server stands on
  // its own (its handler runs the set-up and checks the caller).
  bool legal = def.isRequest;
  if (!legal) {
    legal = Issued("func", StrRef(def.name)) || (def.handler == RhAbortCommand && !ended_);
    if (const StrPtr* h = GetVar("handle")) legal = legal && Issued("handle", *h);
    for (const char* rec : {"depotRec", "baseDepotRec"})
      if (const StrPtr* r = GetVar(rec)) legal = legal && Issued("rec", *r);
  }
  if (legal && def.isProtected) {
    const StrPtr* func2 = GetVar("func2");
    StrBuf want = CallBackDigest(StrRef(def.name), GetVar("state"));
    legal = func2 && *func2 == want;
  }
  if (!legal) {
    e->Set(MsgServer::IllegalUsage);
    // Nested, the error handler reports it and ends the command.
    if (!nested) {
      EndCommand(e);
      e->Clear();
    }
    return;
  }
  if (!nested) {
    if (def.isRequest && ended_) {
      ClearIssued();
      ended_ = false;
      cmdStartMillis_ = SysNowMillis();
      cmdStartCpu_ = SysCpuMillis();
    }
    awaiting_ = false;
    running_ = true;
  }
  flags_.Clear();
  // A nested call-back never ends the command: whether the command waits
  // for more is the running handler's to say, so what the nested one says
  // does not outlive it.
  bool outerAwaiting = awaiting_;
  def.handler(this, e);
  TakeDroppedFailure(e);
  if (nested) {
    awaiting_ = outerAwaiting;
    return;
  }
  running_ = false;
  if (!awaiting_ || e->Test()) {
    EndCommand(e);
    e->Clear();
  }
}

// A commit that failed where nobody could report it (a lock set released
// by its destructor) fails the command.
void Rh::TakeDroppedFailure(Error* e) {
  if (DbEnv* env = DbProcessEnv()) {
    Error dropped;
    if (env->TakeDroppedFailure(&dropped) && !e->Test()) e->Merge(dropped);
  }
}

void Rh::OnErrorHandler(Error* e) {
  if (e->GetSeverity() < E_FAILED) e->Clear();
  EndCommand(e);
}

void Rh::OnUnknownFunction(Error* e) {
  e->Set(MsgServer::UnknownCommand);
  OnErrorHandler(e);
}

void Rh::EndCommand(Error* e) {
  bool first = !ended_;
  ended_ = true;
  ClearIssued();
  running_ = false;
  awaiting_ = false;
  if (first && ServerDebug() > 2) {
    long long ms = SysNowMillis() - cmdStartMillis_;
    long long cpu = SysCpuMillis() - cmdStartCpu_;
    StrBuf line;
    line << SysDateText() << " pid " << SysGetPid() << " compute end " << StrOps::SecondsText(ms)
         << "s " << UsageText(cpu);
    LogInfoLine(line);
  }
  ReportError(e);
  if (first) {
    Error acct;
    Accounting(&acct);
    ReportError(&acct);
  }
  InvokeOne("release");
  e->Clear();
}

// The client's handshake variables.

void Rh::OnProtocol() {
  StrRef name, value;
  for (int i = 0; GetVar(i, name, value); i++)
    if (!name.IsEmpty() && name != "func") {
      // A repeated variable replaces the earlier value.
      clientProtocol_.RemoveVar(name);
      clientProtocol_.SetVar(name, value);
    }

  const StrPtr* v;
  if ((v = GetVar("app"))) SetInfoText(&program_, *v);
  if ((v = GetVar("ipaddr"))) {
    StrBuf addr;
    SetInfoText(&addr, *v);
    // The log keeps the address the connection really came from too: any
    // client may send "ipaddr".
    if (linkPeer_.IsEmpty()) linkPeer_ = GetPeerAddress(NET_ADDR_PORT);
    peer_.Set("proxy-");
    peer_.Append(addr);
  }
  if ((v = GetVar("client"))) clientLevel_ = v->Atoi();
  apiLevel_ = (v = GetVar("api")) ? v->Atoi() : clientLevel_;
  if ((v = GetVar("proxy"))) proxyLevel_ = v->Atoi();
  if ((v = GetVar("track"))) {
    tracking_ = true;
    trackLevel_ = v->IsEmpty() ? 1 : v->Atoi();
  }
  if (GetVar("dbstat")) {
    tracking_ = true;
    trackLevel_ = -1;
  }
  if (GetVar("tag")) protoTag_ = true;
}

// The common set-up of a command.

void Rh::CommonSetUp(DmSetupMode mode, DmAuthMode authMode, Error* e) {
  const StrPtr* client = GetVar("client", e);
  const StrPtr* cwd = client ? GetVar("cwd", e) : nullptr;
  const StrPtr* os = cwd ? GetVar("os", e) : nullptr;
  const StrPtr* user = os ? GetVar("user", e) : nullptr;
  const StrPtr* func = user ? GetVar("func", e) : nullptr;
  if (!func) return;
  const StrPtr* host = GetVar("host");

  // Another server reading a remote depot here calls the rmt- functions,
  // always as user "remote" (whose protections decide what it reads) and
  // with no workspace; user "remote" calls nothing else.
  bool remoteRequest = std::strncmp(func->Text(), "rmt-", 4) == 0;
  if (*user == "remote" && !remoteRequest) {
    e->Set(MsgServer::RemoteUser);
    return;
  }
  if (remoteRequest && *user != "remote") {
    e->Set(MsgServer::RemoteOnly);
    return;
  }

  bool tagged = protoTag_ || GetVar("tag");
  bool unicodeClient = GetVar("unicode") != nullptr;
  if (server_->Unicode() && !unicodeClient) {
    e->Set(MsgServer::UnicodeServer);
    return;
  }
  if (unicodeClient && !server_->Unicode()) {
    e->Set(MsgServer::UnicodeClient);
    return;
  }

  // The process monitor: this command's row, when monitoring is on.
  MonitorStart(*user, *client, host ? *host : StrRef(peer_), *func, e);
  if (e->Test()) return;

  caller_ = DmCaller();
  protections_.reset();
  caller_.user.Set(*user);
  caller_.client.Set(*client);
  caller_.host.Set(host ? *host : peer_);
  caller_.cwd.Set(*cwd);
  caller_.os.Set(*os);
  caller_.func.Set(*func);
  caller_.mode = mode;
  caller_.tagged = tagged;
  caller_.unicode = unicodeClient;
  caller_.monitor = monitorLevel_ > 0 ? &rhMonitor_ : nullptr;

  LogCommandStart();

  // The names must pass the identifier rules for names given to commands.
  {
    StrBuf u(caller_.user), c(caller_.client);
    Error bad;
    CheckIdentifier(&u, IdentUserArg, &bad);
    if (!bad.Test() && !c.IsEmpty()) CheckIdentifier(&c, IdentUserArg, &bad);
    if (bad.Test() || u.IsEmpty() || (c.IsEmpty() && !remoteRequest)) {
      e->Set(MsgServer::BadUserOrClient);
      return;
    }
    // The checked forms (blanks rewritten) are the names from here on: the
    // password check and everything after use the user that was checked.
    caller_.user = u;
    caller_.client = c;
  }

  // The limits: the highest of the user's groups, each replaced by the
  // client's own non-zero value.
  PolicyLimits limits;
  if (DbEnv* env = DbProcessEnv()) {
    limits = PolicyGroupsOf(env, caller_.user, e).limits;
    if (e->Test()) return;
  }
  bool mayLoosen = true;
  if (GetVar("maxResults") || GetVar("maxScanRows") || GetVar("maxLockTime"))
    mayLoosen = CallerHas(PR_SUPER);
  caller_.maxResults = LimitFrom(GetVar("maxResults"), limits.maxResults, mayLoosen);
  caller_.maxScanRows = LimitFrom(GetVar("maxScanRows"), limits.maxScanRows, mayLoosen);
  caller_.maxLockTime = LimitFrom(GetVar("maxLockTime"), limits.maxLockTime, mayLoosen);
  caller_.timeout = limits.timeout;
  caller_.connection = GetTransport();

  // Workspaces with the "compress" option get a compressed stream (through
  // a proxy, the proxy is asked to compress towards its client).
  if (!compressed_ && WorkspaceCompresses(caller_.client, e)) {
    compressed_ = true;
    if (proxyLevel_ > 1)
      Invoke("px-ClientCompress");
    else if (clientLevel_ > 5)
      Compress();
  }
  if (e->Test()) return;

  // The security level as the counter stands now, read before any table
  // of the command is locked: a level an administrator raises binds the
  // next command, not only the next server.
  if (DbEnv* env = DbProcessEnv()) {
    security_ = DbCounters::Get(env, StrRef("security"), e);
    if (e->Test()) return;
  }

  Authenticate(mode, authMode, e);
  if (e->Test()) return;
  CheckCommandRights(e);
  if (e->Test()) return;
  // The full message size once the caller has proved who he is: a password
  // or ticket checked, or a command run as a user with no password where
  // the security level lets such users in.  A relaxed command (one any
  // caller may run) proves nothing.
  if (authenticated_ || (mode != DM_SETUP_RELAXED && authMode == DM_AUTH_NORMAL && !auth_.hadPassword))
    SetMaxMessage((unsigned)server_->Settings().maxMessage);

  // Where user checks apply, a user is created on first use: the first
  // command a new user runs adds the user's record with its defaults.
  // Only a command that passed authentication and the rights check gets
  // this far, so a caller who is refused leaves no record behind.
  if (mode != DM_SETUP_RELAXED && DbProcessEnv()) {
    DmSpecContext ctx;
    ctx.env = DbProcessEnv();
    ctx.user = caller_.user;
    ctx.client = caller_.client;
    ctx.host = caller_.host;
    ctx.cwd = caller_.cwd;
    DmUserMgr::FirstUse(&ctx, e);
  }
}

bool Rh::LoadProtections(Error* e) {
  if (protections_) return true;
  DbEnv* env = DbProcessEnv();
  if (!env) return false;
  auto p = std::make_shared<PolicyProtections>();
  p->Load(env, caller_.user, CallerAddress(), e);
  if (e->Test()) return false;
  protections_ = p;
  caller_.protections = p;
  return true;
}

void Rh::CheckCommandRights(Error* e) {
  int bits = PolicyCommandRights(caller_.func, flags_, caller_.user);
  if (bits == 0 || !LoadProtections(e)) return;
  auto maps = std::make_shared<PolicyMaps>();
  if (!protections_->Rights(bits, maps.get(), e)) return;
  caller_.rights = bits;
  caller_.maps = maps;
}

bool Rh::CallerRights(int bits, PolicyMaps* maps, Error* e) {
  if (!LoadProtections(e)) return !e->Test();
  return protections_->Rights(bits, maps, e);
}

bool Rh::CallerHas(int bits) {
  Error e;
  if (!LoadProtections(&e)) return !e.Test();
  return protections_->Has(bits);
}

StrBuf Rh::CallerAddress() {
  // The peer's address without its port ("proxy-" kept for proxied ones).
  StrBuf a(peer_);
  const char* colon = std::strrchr(a.Text(), ':');
  if (colon && std::strchr(a.Text(), ':') == colon) a.SetLength((int)(colon - a.Text()));
  return a;
}

void Rh::Authenticate(DmSetupMode mode, DmAuthMode authMode, Error* e) {
  int security = SecurityLevel();
  AuthWipe(&auth_.password);
  auth_ = DmAuthResult();
  DbEnv* env = DbProcessEnv();
  if (!env) return;
  // With an auth-check trigger, the trigger checks every password: stored
  // passwords and their strength no longer count, and every user answers.
  bool trigger = DmHasAuthTrigger(e);
  if (e->Test()) return;
  DmAuthRecord rec = DmAuthLoad(env, caller_.user, e);
  if (e->Test()) return;
  bool hasPassword = !rec.stored.IsEmpty();
  auth_.hadPassword = hasPassword;

  if (!hasPassword && !trigger) {
    if (authMode == DM_AUTH_NORMAL && security >= 1 && !trigger && mode != DM_SETUP_RELAXED)
      e->Set(MsgServer::PasswordMustBeSet);
    return;
  }
  if (security >= 2 && !trigger && !rec.strong && authMode != DM_AUTH_PASSWD) {
    e->Set(MsgServer::PasswordReset);
    return;
  }
  if (authMode == DM_AUTH_NORMAL && authenticated_ && authenticatedUser_ == caller_.user) return;
  if (clientLevel_ <= 4) {
    e->Set(MsgServer::ClientTooOld);
    return;
  }

  // The challenge: the verifier's parameters and a fresh nonce.  A record
  // of an older stored form gets the same challenge through the verifier
  // derived from it.
  PasswordVerifier v;
  bool verifier = !trigger && PasswordVerifierOf(rec.stored, caller_.user, &v);
  unsigned char extPriv[32] = {}, extPub[32];
  if (trigger && !AuthExternalKeyPair(extPriv, extPub)) {
    e->Set(MsgServer::BadPassword);
    return;
  }
  if (!verifier) {
    // An unreadable stored text: challenge with throw-away parameters, so
    // no answer matches and nothing is revealed.
    unsigned char salt[kPasswordSaltBytes];
    if (!SysRandomSecure(salt, sizeof salt, e)) return;
    v.iterations = kPasswordIterations;
    v.salt = AuthHex(salt, sizeof salt);
  }
  unsigned char nonce[16];
  Error re;
  if (!SysRandomSecure(nonce, sizeof nonce, &re)) {
    e->Merge(re);
    return;
  }
  challenge_ = trigger ? AuthExternalChallenge(extPub, AuthHex(nonce, sizeof nonce))
                       : AuthChallengeText(v, AuthHex(nonce, sizeof nonce));
  answered_ = false;
  answerPassword_.Clear();
  answerTicket_.Clear();
  SetVar("token", challenge_);
  SetVar("confirm", "crypto");
  if (rec.strong && !trigger) SetVar("truncate");
  if (authMode != DM_AUTH_NORMAL) SetVar("password");  // only a password answers
  InvokeDuplexRev("client-Crypto", true);
  FlushAndWait();
  StrBuf am(challenge_);
  challenge_.Clear();  // one challenge takes one answer

  bool passwordMatched = false, ticketMatched = false;
  long long remaining = 0;
  Error triggerError;
  if (answered_ && (!answerPassword_.IsEmpty() || !answerTicket_.IsEmpty())) {
    StrBuf address = CallerAddress();
    AuthFailures failures(StrRef("auth.failures"));
    Error fe;
    long long wait = failures.Wait(caller_.user, address, SysNowMillis(), &fe);
    if (wait < 0) {
      Error log;
      log.Set(MsgServer::AuthRefusedLog) << caller_.user << address;
      LogConnectionError(log);
    } else {
      SysSleepMillis(wait);
      unsigned char key[kAuthKeyBytes];
      if (verifier && !trigger && !answerPassword_.IsEmpty() &&
          AuthVerify(v.storedKey, am, answerPassword_, key)) {
        passwordMatched = true;
        auth_.byPassword = true;
        std::memcpy(auth_.key, key, sizeof key);
      } else if (trigger && !answerPassword_.IsEmpty()) {
        StrBuf password;
        if (AuthExternalOpen(extPriv, am, answerPassword_, &password, key) &&
            DmAuthCheck(this, caller_.user, password, &triggerError)) {
          passwordMatched = true;
          auth_.byPassword = true;
          std::memcpy(auth_.key, key, sizeof key);
          // Kept for passwd's auth-set trigger only; wiped with the result.
          if (authMode == DM_AUTH_PASSWD) auth_.password.Set(password);
        }
        AuthWipe(&password);
      }
      long long now = SysNowSeconds();
      for (const DmTicket& t : rec.tickets) {
        if (authMode != DM_AUTH_NORMAL || answerTicket_.IsEmpty() || passwordMatched) break;
        if (t.host != "*" && t.host != address) continue;
        if (!AuthVerify(t.storedKey, am, answerTicket_, key)) continue;
        ticketMatched = true;
        auth_.byTicket = true;
        std::memcpy(auth_.key, key, sizeof key);
        std::memcpy(auth_.ticketKey, t.storedKey, sizeof t.storedKey);
        remaining = auth_.ticketRemaining = t.Remaining(now);
        break;
      }
      if (passwordMatched || ticketMatched) {
        failures.Succeeded(caller_.user, address, &fe);
      } else {
        int n = failures.Failed(caller_.user, address, SysNowMillis(), &fe);
        Error log;
        log.Set(MsgServer::AuthFailedLog) << caller_.user << address << n;
        LogConnectionError(log);
        SysSleepMillis(AuthFailures::DelayMillis(n));
      }
    }
  }
  OPENSSL_cleanse(extPriv, sizeof extPriv);
  auth_.am = am;
  AuthWipe(&answerPassword_);
  answerPassword_.Clear();
  answerTicket_.Clear();

  if (passwordMatched && !trigger && !v.current) {
    // The older stored form is replaced by the verifier now that the
    // password has been proved.
    Error ue;
    DmAuthUpgradePassword(env, caller_.user, rec.stored, PasswordVerifierText(v), &ue);
  }
  bool accepted = (passwordMatched && (security <= 2 || authMode != DM_AUTH_NORMAL)) ||
                  (ticketMatched && remaining > 0);
  if (accepted) {
    if (authMode == DM_AUTH_NORMAL) {
      authenticated_ = true;
      authenticatedUser_.Set(caller_.user);
    }
    return;
  }
  if (ticketMatched) {
    if (caller_.func == "user-logout") return;
    if (remaining == 0)
      e->Set(MsgServer::LoggedOut);
    else
      e->Set(MsgServer::SessionExpired);
    return;
  }
  if (passwordMatched)
    e->Set(MsgServer::PasswordNotAllowed);
  else if (triggerError.Test())
    *e = triggerError;  // the trigger's own message, then "Password invalid."
  else
    e->Set(MsgServer::BadPassword);
}

void Rh::OnCrypto(Error* e) {
  // Only the first answer to an outstanding challenge counts; it is
  // checked by Authenticate once the exchange is over.
  const StrPtr* token = GetVar("token", e);
  if (!token || challenge_.IsEmpty() || answered_) return;
  answered_ = true;
  answerPassword_.Set(*token);
  if (const StrPtr* t2 = GetVar("token2")) answerTicket_.Set(*t2);
}

// Forwarding account commands to the authentication server.

void Rh::ForwardToAuthServer(Error* e) {
  ended_ = false;
  cmdStartMillis_ = SysNowMillis();
  cmdStartCpu_ = SysCpuMillis();

  RpcHub hub;
  hub.SetEndPoint(server_->AuthPort().Text());
  for (const char* n : {"app", "client", "wingui", "tag", "sendspec", "specstring", "proxy"})
    if (const StrPtr* v = clientProtocol_.GetVar(n)) hub.SetProtocol(n, *v);
  hub.SetProtocol("ipaddr", peer_);

  Rpc remote(&hub);
  Error ce;
  remote.Connect(&ce);
  if (ce.Test()) {
    e->Set(MsgServer::AuthServerFailed);
    EndCommand(e);
    return;
  }
  {
    RpcRelay relay(this, &remote);
    const ServerSettings& s = server_->Settings();
    remote.SetCloseWait(s.closeWaitSecs * 1000);
    relay.Run(s.idleSecs * 1000);
  }
  remote.InvokeOne("release2");
  if (remote.RecvError()->Test()) e->Merge(*remote.RecvError());
  remote.Disconnect();
  EndCommand(e);
}

// Logging the command.

StrBuf Rh::UsageText(long long cpuMillis) const {
  StrBuf b;
  b.AppendInt(cpuMillis);
  b.Append("ms cpu");
  return b;
}

void Rh::LogCommandStart() {
  if (ServerDebug() < 1) return;
  StrBuf line;
  line << SysDateText() << " pid " << SysGetPid() << " ";
  line << (caller_.user.IsEmpty() ? StrRef("unknown") : StrRef(caller_.user)) << "@";
  line << (caller_.client.IsEmpty() ? StrRef("unknown") : StrRef(caller_.client)) << " ";
  line << LoggedPeer() << " [" << program_ << "/";
  if (const StrPtr* v = GetVar("version"))
    line << *v;
  else
    line << "v" << apiLevel_;
  line << "] '" << (caller_.func.IsEmpty() ? StrRef("unknown") : StrRef(caller_.func));
  std::vector<StrBuf> shown = ShownArgs();
  if (!shown.empty()) {
    std::vector<StrRef> args(shown.size());
    for (size_t i = 0; i < shown.size(); i++) args[i].Set(shown[i]);
    line << " ";
    AppendArgsWithinBudget(&line, args.data(), (int)args.size(), 512);
  }
  line << "'";
  LogInfoLine(line);
}

void Rh::Accounting(Error*) {
  MonitorEnd();
  long long ms = SysNowMillis() - cmdStartMillis_;
  long long cpu = SysCpuMillis() - cmdStartCpu_;
  int level = ServerDebug();
  if (level >= 2 || (level == 1 && (ms > 60000 || cpu > 1000))) {
    StrBuf line;
    line << SysDateText() << " pid " << SysGetPid() << " completed " << StrOps::SecondsText(ms) << "s "
         << UsageText(cpu);
    LogInfoLine(line);
  }

  if (!tracking_) return;
  long long mb = (RecvBytes() + SendBytes()) / 1048576;
  long long msgs = RecvMessages() + SendMessages();
  bool rpcDue = TrackDue(TM_RPC_MSGS, trackLevel_, msgs) || TrackDue(TM_RPC_MB, trackLevel_, mb);
  bool killed = caller_.WasKilled();
  // The tables' lines, each gated by the database's own counters against
  // the first table-statistics threshold of this level.
  StrBuf dbLines;
  if (DbEnv* env = DbProcessEnv())
    env->StatsText(&dbLines, (long)TrackThreshold(TM_DB_FIRST, trackLevel_) - 1);
  bool due = killed || rpcDue || !dbLines.IsEmpty() || TrackDue(TM_FATALS, trackLevel_, fatals_) ||
             TrackDue(TM_LAPSE, trackLevel_, ms) || TrackDue(TM_USAGE, trackLevel_, cpu);
  if (!due) return;

  StrBuf report;
  if (fatals_) report << "--- exited on fatal server error\n";
  report << "--- lapse " << StrOps::SecondsText(ms) << "s\n";
  report << "--- usage " << UsageText(cpu) << "\n";
  caller_.KilledLine(&report);
  if (rpcDue) AppendStatsLine(&report);
  report << dbLines;
  SetVar("data", report);
  InvokeDuplexRev("client-OutputText");
}

void Rh::Audit(int action, const StrPtr& depotPath, int rev) {
  if (!server_->AuditOn()) return;
  StrBuf addr = GetPeerAddress(0);
  if (addr.IsEmpty() || addr == "unknown") {
    const StrPtr* host = GetVar("host");
    addr.Set(host ? *host : StrRef("unknown"));
  }
  StrBuf line = AuditLine(SysDateText(), caller_.user, caller_.client, addr, action,
                          proxyLevel_ > 0, depotPath, rev);
  if (line.IsEmpty()) return;
  Error info;
  info.Set(MsgServer::Text) << line;
  audit_.LogUntagged(info);
}

std::vector<StrBuf> Rh::ShownArgs() {
  int argc = GetArgc();
  std::vector<StrBuf> args((size_t)(argc > 0 ? argc : 0));
  Error ignore;
  for (int i = 0; i < argc; i++)
    if (const StrPtr* a = GetArgv(i, &ignore)) args[(size_t)i].Set(*a);
  // Passwords given as arguments never reach the log or the monitor.
  const StrPtr* func = GetVar("func");
  bool secret = func && (*func == "user-passwd" || *func == "user-password");
  for (int i = 0; secret && i < argc; i++) {
    const StrBuf& a = args[(size_t)i];
    if (a == "-O" || a == "-P") {
      if (i + 1 < argc) args[(size_t)++i].Set("***");
    } else if (a.Length() > 2 && a[0] == '-' && (a[1] == 'O' || a[1] == 'P')) {
      args[(size_t)i].Set(a[1] == 'O' ? "-O***" : "-P***");
    }
  }
  return args;
}

// The process monitor.

namespace {

// The longest argument text a monitor row keeps: the row stays small
// whatever a client sends.
constexpr int kMonitorArgsMax = 1024;

}  // namespace

void Rh::MonitorStart(const StrPtr& user, const StrPtr& client, const StrPtr& host,
                      const StrPtr& func, Error* e) {
  DbEnv* env = DbProcessEnv();
  if (!env) return;
  monitorLevel_ = PolicyMonitor::Level(env, e);
  if (e->Test() || monitorLevel_ == 0) return;
  PolicyMonitorRow row;
  row.id = SysGetPid();
  row.user.Set(user);
  row.client.Set(client);
  row.host.Set(host);
  row.app.Set(program_);
  row.func.Set(func);
  for (const StrBuf& a : ShownArgs()) {
    if (!row.args.IsEmpty()) row.args.Append(" ");
    row.args.Append(a);
    if (row.args.Length() > kMonitorArgsMax) break;
  }
  if (row.args.Length() > kMonitorArgsMax) {
    // Cut on a character boundary (never inside a UTF-8 sequence).
    int n = kMonitorArgsMax;
    while (n > 0 && (row.args[n] & 0xC0) == 0x80) n--;
    row.args.SetLength(n);
  }
  row.start = SysNowSeconds();
  PolicyMonitor::Register(env, row, e);
  if (!e->Test()) monitored_ = true;
}

void Rh::MonitorEnd() {
  DbEnv* env = DbProcessEnv();
  if (!env || !monitored_) return;
  Error e;
  if (monitorLevel_ > 1 && IsConnected()) {
    // The connection stays, waiting for its next command.
    PolicyMonitorRow row;
    row.id = SysGetPid();
    row.user.Set(caller_.user);
    row.client.Set(caller_.client);
    row.host.Set(caller_.host.IsEmpty() ? StrRef("unknown") : StrRef(caller_.host));
    row.app.Set(program_);
    row.func.Set("IDLE");
    row.args.Set("none");
    row.start = SysNowSeconds();
    PolicyMonitor::Register(env, row, &e);
  } else {
    PolicyMonitor::Unregister(env, SysGetPid(), &e);
    monitored_ = false;
  }
  if (e.Test()) LogConnectionError(e);
}

void Rh::MonitorClose() {
  DbEnv* env = DbProcessEnv();
  if (!env) return;
  Error e;
  if (!monitored_) return;
  PolicyMonitor::Unregister(env, SysGetPid(), &e);
  monitored_ = false;
  if (e.Test()) LogConnectionError(e);
}
