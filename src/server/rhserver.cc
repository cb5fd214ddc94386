#include "server/rhserver.h"

#include "db/checkpoint.h"
#include "db/upgrade.h"
#include "server/cmdtable.h"
#include "server/msgserver.h"
#include "sys/serverproc.h"
#include "sys/stdoutput.h"

RhServer::RhServer(const ServerSettings& s) : settings_(s) {}

bool RhServer::MakeSecret(Error* e) {
  unsigned char raw[16];
  if (!SysRandomSecure(raw, sizeof raw, e)) {
    e->Set(MsgServer::NoRandomSecret);
    return false;
  }
  static const char hex[] = "0123456789ABCDEF";
  secret_.Clear();
  for (unsigned char c : raw) {
    secret_.Append(hex[c >> 4]);
    secret_.Append(hex[c & 15]);
  }
  return true;
}

void RhServer::Open(Error* e) {
  // The secret behind the call-back digests: without random bytes for
  // it the server does not start.
  if (!MakeSecret(e)) return;
  // Start-up has entered the root: the db.* files are in ".".
  env_.Open(StrRef("."), settings_.JournalOrNull(), false, e);
  if (e->Test()) return;
  DbSetProcessEnv(&env_);
  // A journal left cut short by a writer that died while appending is
  // repaired before anything is appended to it.
  if (env_.Journal() && !env_.Journal()->RepairTail(e)) return;
  // So is a journal rotation stopped between saving and cutting it.
  if (!DbFinishRotation(&env_, e)) return;

  bool isNew = DbCounters::IsNewDatabase(&env_, e);
  if (e->Test()) return;
  if (isNew && !settings_.inetd) {
    Error info;
    info.Set(MsgServer::DbCreate) << settings_.root;
    // Not printed (standard output closed or full): logged, and the
    // server starts all the same.
    Error we;
    if (!SysPrintInfo(info, &we)) LogSink::Global()->Log(we);
    if (LogSink::Global()->IsConfigured()) LogSink::Global()->LogUntagged(info);
  }
  unicode_ = DbCounters::Get(&env_, StrRef("unicode"), e) != 0;
  monitor_ = DbCounters::Get(&env_, StrRef("monitor"), e);
  if (monitor_ < 0) monitor_ = 0;
  security_ = DbCounters::Get(&env_, StrRef("security"), e);
  if (e->Test()) return;
  DbUpgradeAtStartup(&env_, e);
  if (e->Test()) return;
}

void RhServer::Close() {
  Error e;
  DbSetProcessEnv(nullptr);
  env_.Close(&e);
}

void RhServer::OpenLogs() {
  log_.SetTarget(settings_.log);
  if (!settings_.audit.IsEmpty()) {
    audit_.SetTarget(settings_.audit);
    auditOn_ = true;
  }
}

void RhServer::SetUpTables() {
  Register(CommandFunctions());
  Register(HandlerFunctions());
  Register(ArchiveFunctions());
  Register(RemoteFunctions());
  if (!settings_.authPort.IsEmpty()) Register(ForwardFunctions());

  SetProtocol("xfiles", "5");
  SetProtocol("server", "3");
  SetProtocol("server2", "22");
  SetProtocol("revver", "7");
  if (unicode_) SetProtocol("unicode", "1");
  if (security_) {
    StrBuf v;
    v.AppendInt(security_);
    SetProtocol("security", v);
  }
  if (settings_.caseMode) SetProtocol("nocase", "");
}
