/*
 * Turns the environment and the kxd flags into ServerSettings, then decides what the process does.
 * KxdMain parses through ParseKxdCommandLine and prints the usage or version text. It then enters
 * the root, applies the -v debug words and the case mode, and hands off to one mode. The order is
 * -c, -m, -j, -x, else the network server. Environment values are read first, so any flag given
 * overrides them. Every start-up failure goes through Fail, which logs through the global LogSink
 * and gives exit status 255.
 */
#include "server/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/modes.h"
#include "server/msgserver.h"
#include "server/version.h"
#include "support/debug.h"
#include "support/envcache.h"
#include "support/flagset.h"
#include "sys/logsink.h"
#include "sys/serverproc.h"
#include "sys/stdoutput.h"

// Written to standard output byte for byte, so its tabs and blank lines are the whole layout.
const char* const kKxdUsage =
    "Usage:\n"
    "\n"
    "    kxd [ options ]\n"
    "    kxd -j? [ -z ] [ args ... ]\n"
    "\n"
    "\tThe first form starts the Vandrell server.\n"
    "\tThe second form performs checkpoint/journaling operations.\n"
    "\n"
    "    Server options:\n"
    "\t-d\t\trun as a daemon (fork first, then run)\n"
    "\t-f\t\trun as single-threaded server\n"
    "\t-i\t\trun for inetd (socket on stdin/stdout)\n"
    "\t-q\t\tsuppress startup messages\n"
    "\t-s\t\trun as an NT service (or invoke as kxs)\n"
    "\t-xi\t\tswitch server database to Unicode mode and quit\n"
    "\t-xu\t\trun database upgrades and quit\n"
    "\n"
    "    Checkpointing options:\n"
    "\t-c cmd\t\tlock tables, run command, and exit\n"
    "\t-jc [ prefix ]\tcheckpoint, then save and truncate journal\n"
    "\t-jd [ file ]\tcheckpoint without saving/truncating journal\n"
    "\t-jj [ prefix ]\tsave and truncate journal\n"
    "\t-jr file\trestore incrementally from file\n"
    "\t-z\t\tgzip checkpoint/journals\n"
    "\n"
    "    General Options:\n"
    "\t-h -?\t\tprint this message\n"
    "\t-V\t\tprint server version\n"
    "\n"
    "\t-A auditlog\tset audit log (default $KXAUDIT)\n"
    "\t-J journal\tset journal file (default $KXJOURNAL, 'journal')\n"
    "\t-J off\t\tturn off journalling\n"
    "\t-L log\t\tset error log (default $KXLOG, stderr)\n"
    "\t-p port\t\tset listen port (default $KXPORT, 1666)\n"
    "\t-r root\t\tset server root directory (default $KXROOT)\n"
    "\t-v level\tdebug modes (default $KXDEBUG)\n"
    "\n"
    "    Limits ($KXLIMITS: words name=value, here with their defaults):\n"
    "\thandshake=60\tseconds for a new connection's first message\n"
    "\tidle=3600\tseconds between commands\n"
    "\tclosewait=30\tseconds for the client to close after release\n"
    "\tsendwait=3600\tseconds a send may wait for the client to take a byte\n"
    "\tmaxmessage=104857600\tbytes of one message, and of one file uploaded\n"
    "\t\t\t(a submitted file, a merge result), whatever its blocks\n"
    "\tmaxunauth=16777216\tbytes of one message before the caller is authenticated\n"
    "\tmaxvars=1000000\tvariables of one message\n"
    "\tmaxconnections=1024\tconnections served at once (0: no bound)\n"
    "\tmaxperaddress=64\tconnections served at once from one address (0: no bound)\n"
    "\tabsolutemaps=0\t1: a depot's Map may name an absolute location\n"
    "\n"
    "    What a power loss may cost ($KXSYNC, read at start-up):\n"
    "\tfull\t\tnothing acknowledged is lost, tables stay valid: rollback\n"
    "\t\t\tfiles, tables, journal and archives synced (default)\n"
    "\tjournal\t\tnothing acknowledged is lost, but tables may need a\n"
    "\t\t\trestore from checkpoint and journal: journal and archives\n"
    "\t\t\tsynced\n"
    "\toff\t\tnothing synced: recent journal lines may be lost, and an\n"
    "\t\t\tarchive file a submit rewrote may be left empty, losing\n"
    "\t\t\tevery revision of that file\n"
    "\n";

namespace {

// A letter followed by a colon takes a value; the others are plain switches. -p is read twice in
// the code: once as the listen port and once as the dump level for -jd.
constexpr const char* kKxdOptions = "?a:b:c:C:dfhij:A:J:L:mp:qv:r:sVx:z";

// An unset variable leaves the default from settings.h in place; a variable that is set replaces
// it.
void FromEnv(const char* name, StrBuf* out) {
  if (const char* v = EnvCache::Get(name)) out->Set(v);
}

// KXLIMITS: words "name=value" separated by blanks or commas (the names
// and defaults are in settings.h and the README).
void ParseLimits(const char* text, ServerSettings* s, Error* e) {
  StrBuf word;
  for (const char* p = text; *p;) {
    while (*p == ' ' || *p == '\t' || *p == ',') p++;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != ',') p++;
    if (p == start) break;
    word.Set(start, (int)(p - start));
    // Splits the word at its first '='. "idle=600" gives the name "idle" and the value "600". A
    // word without '=' gets an empty value, which can never count as a number.
    const char* eq = std::strchr(word.Text(), '=');
    StrBuf name(eq ? StrRef(word.Text(), (int)(eq - word.Text())) : StrRef(word));
    const char* value = eq ? eq + 1 : "";
    char* end = nullptr;
    long long v = std::strtoll(value, &end, 10);
    // The value counts only if it is non-empty, all digits and not negative. "idle=-5" fails on
    // the sign and "idle=10x" fails on the trailing x.
    bool number = *value && end && !*end && v >= 0;
    // Each name has its own range. "handshake=3000000" is over 2000000, and "maxmessage=100" is
    // under 4096. Both fall through to BadLimit, as does any name not listed here.
    if (number && name == "handshake" && v <= 2000000) s->handshakeSecs = (int)v;
    else if (number && name == "idle" && v <= 2000000) s->idleSecs = (int)v;
    else if (number && name == "closewait" && v <= 2000000) s->closeWaitSecs = (int)v;
    else if (number && name == "sendwait" && v <= 2000000) s->sendWaitSecs = (int)v;
    else if (number && name == "maxmessage" && v >= 4096 && v <= 0x1FFFFFFE) s->maxMessage = v;
    else if (number && name == "maxunauth" && v >= 4096 && v <= 0x1FFFFFFE) s->maxUnauthMessage = v;
    else if (number && name == "maxvars" && v >= 10000 && v <= 100000000) s->maxVars = (int)v;
    else if (number && name == "maxconnections" && v <= 1000000) s->maxConnections = (int)v;
    else if (number && name == "maxperaddress" && v <= 1000000) s->maxPerAddress = (int)v;
    else if (number && name == "absolutemaps" && v <= 1) s->absoluteMaps = v == 1;
    else {
      // The error names the whole word. Words after it are not read, but limits set by earlier
      // words stay set.
      e->Set(MsgServer::BadLimit) << word;
      return;
    }
  }
}

int Fail(const Error& e) {
  LogSink::Global()->Log(e);
  return 255;
}

}  // namespace

void ParseKxdCommandLine(int argc, char** argv, KxdCommandLine* cl, Error* e) {
  ServerSettings& s = cl->settings;
  FromEnv("KXAUDIT", &s.audit);
  FromEnv("KXAUTH", &s.authPort);
  FromEnv("KXJOURNAL", &s.journal);
  FromEnv("KXLOG", &s.log);
  FromEnv("KXPORT", &s.port);
  FromEnv("KXROOT", &s.root);
  if (const char* limits = EnvCache::Get("KXLIMITS")) {
    ParseLimits(limits, &s, e);
    if (e->Test()) return;
  }

  // argv[0] is the program name.
  int n = argc > 0 ? argc - 1 : 0;
  // n and av leave out the program name, so the flag parser sees only options and arguments.
  char** av = argv + (argc > 0 ? 1 : 0);
  FlagSet flags;
  flags.Parse(n, av, kKxdOptions, FA_ANY, MsgServer::Usage, e);
  if (e->Test()) return;
  // The number of words the flags used up. In "kxd -jr ckp", -jr is one word and "ckp" the one
  // argument, so cl->argv starts at "ckp".
  int consumed = n - flags.ArgCount();

  const StrPtr* v;
  if ((v = flags.Get('A'))) s.audit.Set(*v);
  if ((v = flags.Get('a'))) s.authPort.Set(*v);
  if ((v = flags.Get('b'))) s.batchSize = v->Atoi();
  if ((v = flags.Get('C'))) s.caseMode = std::atoi(v->Text());
  if ((v = flags.Get('c'))) s.command.Set(*v);
  if ((v = flags.Get('J'))) s.journal.Set(*v);
  if ((v = flags.Get('L'))) s.log.Set(*v);
  if ((v = flags.Get('r'))) s.root.Set(*v);
  if ((v = flags.Get('j'))) s.journalOp.Set(*v);
  if ((v = flags.Get('x'))) s.maintOp.Set(*v);
  if ((v = flags.Get('p'))) {
    s.port.Set(*v);
    s.hasPortFlag = true;
    s.dumpLevel = v->Atoi();
  }
  s.metaDump = flags.Has('m');
  s.gzip = flags.Has('z');
  // -f is both the single-threaded switch and the force flag for -jr.
  s.force = flags.Has('f');
  s.inetd = flags.Has('i');
  // -i replaces any port from KXPORT or -p.
  if (s.inetd) s.port.Set("rsh");
  // -i and -q add up, so giving both makes quiet 2.
  s.quiet = (s.inetd ? 1 : 0) + (flags.Has('q') ? 1 : 0);
  // When both -f and -d are given, -f wins.
  s.threading = flags.Has('f') ? 0 : flags.Has('d') ? 2 : 1;
  // Compared only after the flags are read, so "-J off" and KXJOURNAL=off both turn the journal
  // off.
  s.journalOff = s.journal == "off";
  cl->usage = flags.Has('h') || flags.Has('?');
  cl->version = flags.Has('V');
  cl->debugCount = 0;
  cl->command = flags.Has('c');
  // Each -v value is kept in the order given. They are applied only after the root has been
  // entered.
  for (int i = 0; i < flags.Count(); i++) {
    if (flags.FlagAt(i) == 'v') cl->debug[cl->debugCount++].Set(flags.ValueAt(i));
  }
  cl->argc = flags.ArgCount();
  cl->argv = av + consumed;

  // Only the offline operations take arguments.
  if (!s.metaDump && s.journalOp.IsEmpty() && s.maintOp.IsEmpty()) {
    // Checks the leftover words against no options and FA_NONE, so a stray argument to the server
    // sets e with the usage message.
    FlagSet none;
    none.Parse(cl->argc, cl->argv, "", FA_NONE, MsgServer::Usage, e);
  }
}

int KxdMain(int argc, char** argv) {
  LogSink::Global()->SetTag("Vandrell server");

  KxdCommandLine cl;
  Error e;
  ParseKxdCommandLine(argc, argv, &cl, &e);
  if (e.Test()) return Fail(e);
  ServerSettings& s = cl.settings;

  if (cl.usage) {
    // Returns before the root is entered, so -h works even when the root is unusable.
    if (!SysWriteStdout(StrRef(kKxdUsage), &e)) return Fail(e);
    return 0;
  }
  if (cl.version) {
    Error banner;
    // The banner is printed before the root is entered. A -V with a bad root therefore prints the
    // version and still exits 255.
    banner.Set(MsgServer::VersionBanner) << VersionInfo::Version() << VersionInfo::kDate;
    if (!SysPrintInfo(banner, &e)) return Fail(e);
  }

  SysChdir(s.root, &e);
  if (e.Test()) {
    // The system error is printed first, the advice after it.
    Error shown;
    shown.Set(MsgServer::BadRoot);
    shown.Merge(e);
    return Fail(shown);
  }
  if (cl.version) return 0;

  // Standard output is unbuffered once for each -v word applied.
  for (int i = 0; i < cl.debugCount; i++) {
    DebugLevels::Apply(cl.debug[i].Text());
    SysUnbufferStdout();
  }
  // The case mode is set before any mode runs.
  StrPtr::SetCaseMode(s.caseMode);

  // When several modes are asked for, the first in this order wins. For example, -c together with
  // -jc runs only the command.
  if (cl.command) return RunCommandMode(s, cl.argc, cl.argv);
  if (s.metaDump) return RunMetaMode(s, cl.argc, cl.argv);
  if (!s.journalOp.IsEmpty()) return RunJournalMode(s, cl.argc, cl.argv);
  if (!s.maintOp.IsEmpty()) return RunMaintMode(s, cl.argc, cl.argv);
  return RunServerMode(s);
}
