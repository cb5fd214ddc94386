// The network server: from opening the service to the shutdown.
#include "dm/files/dmarchive.h"
#include "dm/forms/dmdepot.h"
#include "server/modes.h"
#include "server/msgserver.h"
#include "server/rh.h"
#include "server/rhserver.h"
#include "server/threader.h"
#include "server/version.h"
#include "support/debug.h"
#include "support/envcache.h"
#include "sys/logsink.h"
#include "sys/serverproc.h"
#include "sys/stdoutput.h"

namespace {

// One accepted connection, served by Run() and destroyed with the thread.
class RhThread : public Thread {
 public:
  explicit RhThread(Rh* rh) : rh_(rh) {}
  ~RhThread() override { delete rh_; }
  void Run() override { rh_->Serve(); }

 private:
  Rh* rh_;
};

// A fork or a cancel closes the service's listening descriptor.
class RhProcess : public Process {
 public:
  explicit RhProcess(RhServer* s) : server_(s) {}
  void OnChild() override { server_->StopListening(); }
  void Cancel() override { server_->StopListening(); }

 private:
  RhServer* server_;
};

// Failed handshakes are logged one by one up to this many in a row, then
// every kLogEveryFailure-th; accepting goes on after a pause that grows
// with the run of failures (up to kMaxPauseMs), so a client can neither
// stop the server nor make it spin when accepting itself fails (EMFILE).
constexpr int kLoggedFailures = 12;
constexpr int kLogEveryFailure = 100;
constexpr int kMaxPauseMs = 1000;

void ApplyDebugWords(const char* text) {
  // At most 10 words separated by white space.
  StrBuf word;
  int words = 0;
  const char* p = text;
  while (*p && words < 10) {
    while (*p == ' ' || *p == '\t' || *p == '\n') p++;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n') p++;
    if (p == start) break;
    word.Set(start, (int)(p - start));
    DebugLevels::Apply(word.Text());
    words++;
  }
}

void LogDated(const ErrorId& id, bool withVersion) {
  Error info;
  info.Set(id) << SysDateText() << SysGetPid();
  if (withVersion) info << VersionInfo::Version();
  LogSink::Global()->LogUntagged(info);
}

}  // namespace

int RunServerMode(const ServerSettings& s) {
  Error e;
  LogSink* log = LogSink::Global();
  bool haveLog = !s.log.IsEmpty();

  // The error log must be writable before anything is served.
  if (haveLog) {
    LogSink probe;
    probe.SetTarget(s.log);
    probe.TestOpen(&e);
    if (e.Test()) {
      log->Log(e);
      return 255;
    }
    log->SetTarget(s.log);
  }

  DepotMgr::AllowAbsoluteMaps(s.absoluteMaps);
  DmAllowAbsoluteArchives(s.absoluteMaps);
  RhServer server(s);
  server.Open(&e);
  if (e.Test()) {
    log->Log(e);
    return 255;
  }
  struct CloseAtExit {
    RhServer* s;
    ~CloseAtExit() { s->Close(); }
  } closer{&server};

  server.SetEndPoint(s.port.Text());
  server.Listen(&e);
  if (e.Test()) {
    log->Log(e);
    return 255;
  }
  server.OpenLogs();
  server.SetUpTables();

  if (const char* dbg = EnvCache::Get("KXDEBUG")) ApplyDebugWords(dbg);

  if (haveLog && !s.inetd) LogDated(MsgServer::Starting, true);
  // A banner that cannot be printed (standard output closed or full) is
  // logged; the service does not depend on it.
  if (!s.quiet) {
    Error banner, we;
    banner.Set(MsgServer::StartingBanner);
    if (!SysPrintInfo(banner, &we)) {
      log->Log(we);
    }
  }

  RhProcess process(&server);
  int mode = server.IsSingle() ? 0 : s.threading;
  MultiThreader* multi = nullptr;
  if (mode != 0) {
    multi = new MultiThreader(&process);
    multi->SetMaxChildren(s.maxConnections, s.maxPerAddress);
  }
  Threader* threader = multi ? multi : new Threader(&process);
  if (mode == 2) {
    int pid = SysFork();
    if (pid < 0) {
      e.Sys("fork", "daemon");
      log->Log(e);
      return 255;
    }
    if (pid > 0) SysExit(0);
  }
  if (mode != 0) {
    SysBecomeGroupLeader();
    threader->InstallCancelHandler();
  }

  // The accept loop.
  int failures = 0;
  int refused = 0;  // in a row, for being over maxconnections
  for (;;) {
    Rh* rh = new Rh(&server);
    Error ae;
    rh->Connect(&ae);
    if (threader->Cancelled()) {
      delete rh;
      break;
    }
    // Over a bound the connection is closed at once, before any process
    // is made for it; logged as failed handshakes are.
    int over = 0, count = 0;
    StrBuf peer;
    if (!ae.Test() && multi) {
      peer = rh->GetPeerAddress(0);
      over = multi->Admits(peer.Text(), &count);
    }
    if (over) {
      refused++;
      if (refused <= kLoggedFailures || refused % kLogEveryFailure == 0) {
        rh->Accepted();
        Error re;
        re.Set(over == 1 ? MsgServer::TooManyConnections : MsgServer::TooManyFromAddress)
            << rh->PeerAddress() << count << (long long)refused;
        rh->LogConnectionError(re);
      }
      delete rh;
    } else if (!ae.Test()) {
      failures = 0;
      refused = 0;
      rh->Accepted();
      if (multi)
        multi->LaunchFor(new RhThread(rh), peer.Text());
      else
        threader->Launch(new RhThread(rh));
    } else {
      failures++;
      ae.Set(MsgServer::HandshakeFailed);
      if (failures <= kLoggedFailures || failures % kLogEveryFailure == 0) {
        if (failures >= kLoggedFailures) ae.Set(MsgServer::HandshakeFailuresInARow) << failures;
        rh->LogConnectionError(ae);
      }
      delete rh;
      if (failures >= kLoggedFailures && !threader->Cancelled())
        SysSleepMillis(failures * 10 < kMaxPauseMs ? failures * 10 : kMaxPauseMs);
    }
    if (threader->Cancelled() || server.IsSingle()) break;
  }

  if (threader->Cancelled()) {
    // A read lock on every table waits for the commands that are writing.
    DbLockSet locks(server.Env());
    locks.RequestAll(DB_READ);
    Error le;
    locks.Acquire(&le);
    if (le.Test()) log->Log(le);
    threader->Quit();
    locks.Release(&le);
    // Every child is gone: rollback files that are not hot are removed.
    Error re;
    server.Env()->RemoveIdleRollbacks(&re);
    if (re.Test()) log->Log(re);
  }
  delete threader;

  if (haveLog && !s.inetd) LogDated(MsgServer::Shutdown, false);
  if (!s.quiet) {
    Error banner, we;
    banner.Set(MsgServer::StoppedBanner);
    if (!SysPrintInfo(banner, &we)) {
      log->Log(we);
    }
  }
  return 0;
}
