#include "kxclient.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "msgclient.h"
#include "net/msgnet.h"
#include "net/netendpoint.h"
#include "sys/fileio.h"

namespace {
// Protocol level this client speaks: messages arrive as client-Message and
// tagged records as client-FstatInfo.
const char kProtocolLevel[] = "58";
const char kProgram[] = "kx";
const char kVersion[] = "kx/1.0";
}  // namespace

KxClient::KxClient(RpcHub* hub, const ClientSettings& s) : Rpc(hub), settings(s) {}

// Open transfers remove their temporary files as they go.
KxClient::~KxClient() = default;

namespace {

// Writes n bytes to standard output ("-") or standard error (kStderrPath)
// through the file layer.
bool WriteStream(const char* path, const char* p, int n, Error* e) {
  if (n <= 0) return true;
  std::unique_ptr<FileSys> f(CreateFile(LFT_BINARY));
  f->Set(path);
  f->Open(FOM_WRITE, e);
  if (!e->Test()) f->Write(p, n, e);
  return !e->Test();
}

}  // namespace

bool KxWriteStdout(const char* p, int n, Error* e) {
  if (WriteStream("-", p, n, e)) return true;
  e->Set(MsgClient::OutputFailed);
  return false;
}

void KxPrintError(const Error& e) {
  StrBuf t;
  e.Fmt(&t, EF_NEWLINE);
  Error ignored;  // standard error itself failed: nowhere to say so
  KxWriteStderr(t.Text(), t.Length(), &ignored);
}

bool KxWriteStderr(const char* p, int n, Error* e) { return WriteStream(kStderrPath, p, n, e); }

namespace {

// Standard input opened for read through the file layer.
std::unique_ptr<FileSys> OpenStdin(Error* e) {
  std::unique_ptr<FileSys> in(CreateFile(LFT_BINARY));
  in->Set("-");
  in->Open(FOM_READ, e);
  return in;
}

bool InputFailed(Error* e) {
  e->Set(MsgClient::InputFailed);
  return false;
}

}  // namespace

bool KxReadStdinLine(std::string* line, Error* e) {
  line->clear();
  std::unique_ptr<FileSys> in = OpenStdin(e);
  bool any = false;
  char c;
  while (!e->Test()) {
    int n = in->Read(&c, 1, e);
    if (n <= 0 || e->Test()) break;
    any = true;
    if (c == '\n') break;
    line->push_back(c);
  }
  if (e->Test()) return InputFailed(e);
  return any;
}

bool KxReadStdinAll(std::string* data, Error* e) {
  data->clear();
  std::unique_ptr<FileSys> in = OpenStdin(e);
  StrBuf buf;
  if (!e->Test()) in->ReadFile(&buf, e);
  if (e->Test()) return InputFailed(e);
  data->assign(buf.Text(), (size_t)buf.Length());
  return true;
}

int KxPrintStdout(const std::string& text) {
  Error e;
  if (KxWriteStdout(text.data(), (int)text.size(), &e)) return 0;
  KxPrintError(e);
  return 1;
}

void KxClient::Out(const char* p, int n) {
  if (stdoutFailed_) return;
  Error e;
  if (KxWriteStdout(p, n, &e)) return;
  stdoutFailed_ = true;
  Report(e);
}

std::string KxClient::Var(const char* name) {
  const StrPtr* v = GetVar(name);
  return v ? std::string(v->Text(), v->Length()) : std::string();
}

void KxClient::Report(const Error& e) {
  if (!e.IsSet()) return;
  StrBuf text;
  if (e.IsInfo()) {
    if (settings.dataOnly) {
      KxPrintError(e);
      return;
    }
    e.Fmt(&text, EF_NEWLINE);
    Out(text.Text(), text.Length());
    return;
  }
  KxPrintError(e);
  if (e.GetSeverity() >= E_FAILED) failures++;
}

bool HeldText::Take(KxClient* c, const std::string& path, const StrPtr* data) {
  if (over) return false;
  size_t n = data ? (size_t)data->Length() : 0;
  if (bytes + n <= kMaxHeldText) {
    bytes += n;
    return true;
  }
  over = true;
  Error m;
  m.Set(MsgClient::TooMuchToHold) << path.c_str() << (long long)kMaxHeldText;
  c->Report(m);
  return false;
}

bool KxClient::LocalPath(const char* var, std::string* out, Error* e) {
  const StrPtr* p = GetVar(var);
  if (!p || p->IsEmpty()) {
    e->Set(MsgClient::NoPath) << Var("func").c_str();
    return false;
  }
  // The server may name the client's root (from the client form), but
  // only a root that holds the working directory (or -d), neither "/" nor
  // the home directory, and at most a few levels above the working
  // directory unless the workspace's configuration file in it confirms it:
  // otherwise a server could reach any file of the user.
  std::string root = Var("clientRoot");
  bool named = !root.empty() && root != paths.Root();
  if (named || !rootAccepted_) {
    // With no root named, the working directory is the root, and the same
    // rule holds for it.
    WorkspacePaths candidate = paths;
    Error re;
    WorkspacePaths::Verdict v = WorkspacePaths::Verdict::kRefused;
    if (!named || candidate.SetRoot(root, &re))
      v = candidate.AcceptableFor(settings.cwd, settings.home, settings.configDir);
    if (v != WorkspacePaths::Verdict::kAccepted) {
      std::string shown = named ? root : paths.Root();
      if (v == WorkspacePaths::Verdict::kUnconfirmed) {
        e->Set(MsgClient::RootUnconfirmed)
            << shown.c_str() << WorkspacePaths::kRootLevels << settings.cwd.c_str();
      } else {
        e->Set(MsgClient::RootRefused) << shown.c_str() << settings.cwd.c_str();
      }
      return false;
    }
    paths = candidate;
    rootAccepted_ = true;
  }
  if ((int)strlen(p->Text()) != p->Length()) {  // a NUL would cut the name
    e->Set(MsgClient::OutsideRoot) << p->Text() << paths.Root().c_str();
    return false;
  }
  return paths.Map(p->Text(), settings.cwd, out, e);
}

std::vector<std::pair<std::string, std::string>> KxClient::SaveVars() {
  std::vector<std::pair<std::string, std::string>> v;
  StrRef n, val;
  for (int i = 0; GetVar(i, n, val); i++) {
    if (n == "func" || n == "data" || n.IsEmpty()) continue;
    v.emplace_back(std::string(n.Text(), n.Length()), std::string(val.Text(), val.Length()));
  }
  return v;
}

void KxClient::Echo(std::initializer_list<const char*> skip) { Echo(SaveVars(), skip); }

void KxClient::Echo(const std::vector<std::pair<std::string, std::string>>& vars,
                    std::initializer_list<const char*> skip) {
  for (auto& [n, v] : vars) {
    bool skipped = false;
    for (const char* s : skip) skipped |= n == s;
    if (!skipped) SetVar(StrRef(n.data(), (int)n.size()), StrRef(v.data(), (int)v.size()));
  }
}

bool KxClient::CallBack(const char* var) {
  std::string f = Var(var);
  if (f.empty()) {
    VClear();
    return false;
  }
  Invoke(f.c_str());
  return true;
}

void KxClient::NoteSubmitChange(const StrPtr& number) {
  if (number.IsEmpty() || number.Length() > 10) return;
  for (int i = 0; i < number.Length(); i++)
    if (number.Text()[i] < '0' || number.Text()[i] > '9') return;
  submitChange.assign(number.Text(), (size_t)number.Length());
}

int KxClient::Run(const std::string& command, const std::vector<std::string>& args) {
  Error e;
  if (!paths.SetRoot(settings.cwd, &e)) {
    Report(e);
    return 1;
  }
  rootAccepted_ = false;
  RpcHub* hub = GetHub();
  hub->SetEndPoint(settings.port.c_str());
  hub->SetProtocol("client", kProtocolLevel);
  hub->SetProtocol("api", kProtocolLevel);
  hub->SetProtocol("app", kProgram);
  if (settings.tagged) hub->SetProtocol("tag");
  // A host that never answers costs at most KXTIMEOUT seconds, and never
  // more than a minute, to find out.
  if (auto* tcp = dynamic_cast<NetTcpEndPoint*>(hub->GetEndPoint()))
    if (settings.timeout > 0) tcp->SetConnectTimeout(std::min(settings.timeout, 60) * 1000);
  Connect(&e);
  if (e.Test()) {
    Report(e);
    if (e.CheckId(MsgNet::TcpRefused) || e.CheckId(MsgNet::TcpConnectTimeout)) {
      Error hint;
      hint.Set(e.CheckId(MsgNet::TcpRefused) ? MsgClient::NoServer : MsgClient::NoAnswer);
      Report(hint);
    }
    return 1;
  }
  if (settings.timeout > 0) GetTransport()->SetIdleLimit(settings.timeout);

  SetVar("client", settings.client.c_str());
  SetVar("cwd", settings.cwd.c_str());
  SetVar("os", "UNIX");
  SetVar("user", settings.user.c_str());
  SetVar("host", settings.host.c_str());
  SetVar("prog", kProgram);
  SetVar("version", kVersion);
  if (settings.tagged) SetVar("tag");
  if (!settings.maxResults.empty()) SetVar("maxResults", settings.maxResults.c_str());
  if (!settings.maxScanRows.empty()) SetVar("maxScanRows", settings.maxScanRows.c_str());
  if (!settings.maxLockTime.empty()) SetVar("maxLockTime", settings.maxLockTime.c_str());
  for (auto& a : args) SetVar("", a.c_str());
  this->command = command;
  Invoke(("user-" + command).c_str());
  Dispatch(RPC_DISPATCH_UNTIL_RELEASE);

  if (!released || Dropped()) {
    Error lost;
    if (RecvError()->Test()) lost = *RecvError();
    else if (SendError()->Test()) lost = *SendError();
    if (lost.CheckId(MsgNet::TcpRecvIdle)) {
      lost.Clear();
      lost.Set(MsgClient::ServerSilent) << settings.port.c_str() << settings.timeout;
    } else {
      lost.Set(MsgClient::ConnectionLost);
    }
    Report(lost);
    // A submit cut off before its end leaves its changelist pending
    // (unless the commit was done and only its answer was lost): say
    // which, and how to finish it.
    if (command == "submit") {
      Error left;
      if (!submitChange.empty()) left.Set(MsgClient::SubmitCutOff) << submitChange.c_str();
      else left.Set(MsgClient::SubmitCutOffUnnamed);
      Report(left);
    }
  } else {
    Invoke("release");
  }
  Disconnect();
  return failures ? 1 : 0;
}
