// The kxd command line: usage and version output, parse errors, the root,
// and how the environment and flags combine into the settings.
#include "server/startup.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/debug.h"
#include "support/envcache.h"
#include "common/run_program.h"
#include "common/server_wire.h"
#include "common/testdir.h"
#include "common/testfile.h"

namespace {

// The whole usage text, compared byte for byte: any change to kxd's option, limit or sync
// descriptions must be made here too. It ends with an empty line.
const char kExpectedUsage[] =
    "Usage:\n\n    kxd [ options ]\n    kxd -j? [ -z ] [ args ... ]\n\n"
    "\tThe first form starts the Vandrell server.\n"
    "\tThe second form performs checkpoint/journaling operations.\n\n"
    "    Server options:\n"
    "\t-d\t\trun as a daemon (fork first, then run)\n"
    "\t-f\t\trun as single-threaded server\n"
    "\t-i\t\trun for inetd (socket on stdin/stdout)\n"
    "\t-q\t\tsuppress startup messages\n"
    "\t-s\t\trun as an NT service (or invoke as kxs)\n"
    "\t-xi\t\tswitch server database to Unicode mode and quit\n"
    "\t-xu\t\trun database upgrades and quit\n\n"
    "    Checkpointing options:\n"
    "\t-c cmd\t\tlock tables, run command, and exit\n"
    "\t-jc [ prefix ]\tcheckpoint, then save and truncate journal\n"
    "\t-jd [ file ]\tcheckpoint without saving/truncating journal\n"
    "\t-jj [ prefix ]\tsave and truncate journal\n"
    "\t-jr file\trestore incrementally from file\n"
    "\t-z\t\tgzip checkpoint/journals\n\n"
    "    General Options:\n"
    "\t-h -?\t\tprint this message\n"
    "\t-V\t\tprint server version\n\n"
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

// Both help flags print the identical text to standard output, exit 0 and leave standard error
// empty.
TEST(KxdProgram, UsageIsPrintedExactlyForBothFlags) {
  for (const char* flag : {"-h", "-?"}) {
    ProgramResult r = RunKxd({flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out, kExpectedUsage) << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
}

// Each parse error exits 255 with empty standard output. Standard error gets one tagged entry: the
// complaint, then the pointer to -h, each on a tab-indented line.
TEST(KxdProgram, ParseErrorsArePrintedTaggedAndExit255) {
  struct Case {
    std::vector<std::string> args;
    const char* first;  // the specific complaint; the usage line follows
  };
  const Case cases[] = {
      {{"-p"}, "Option: -p needs argument."},
      {{"extra"}, "Unexpected arguments."},
      {{"-f", "extra"}, "Unexpected arguments."},
      {{"-Q"}, "Invalid option: -Q."},
      {{"-dK"}, "Invalid option: -K."},
  };
  for (const Case& c : cases) {
    ProgramResult r = RunKxd(c.args);
    EXPECT_EQ(r.status, 255) << c.first;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Vandrell server error:\n\t") + c.first +
                         "\n\tUsage: kxd -h for usage.\n");
  }
}

// Start-up failures reach stderr under an exclusive fcntl lock on
// descriptor 2, so entries from several processes sharing one stderr file
// never interleave: while another process holds that lock, kxd waits and
// writes nothing.
TEST(KxdProgram, StderrEntryWaitsForTheLockOnDescriptorTwo) {
  TestDir dir;
  std::string errPath = dir.path() + "/stderr";
  // O_APPEND is set on the descriptor kxd inherits as standard error. Its size is later checked
  // through this descriptor to show that kxd wrote nothing.
  int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  ASSERT_GE(errFd, 0);

  // The locker writes to ready once it holds the lock. The parent writes to release to let the
  // locker exit.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t locker = fork();
  ASSERT_GE(locker, 0);
  if (locker == 0) {
    close(ready[0]);
    close(release[1]);
    int fd = open(errPath.c_str(), O_RDWR);
    // A zeroed flock, with l_start and l_len both 0, locks the whole file from offset 0 however
    // far it grows.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // F_SETLKW waits until the lock is granted. Any failure makes the locker exit 1, which the
    // status check after release catches.
    if (fd < 0 || fcntl(fd, F_SETLKW, &fl) < 0) _exit(1);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    (void)!read(release[0], &c, 1);  // returns when the parent lets go
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char c;
  // Blocks until the locker holds the lock, so kxd never starts before the lock is in place.
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  pid_t kxd = fork();
  ASSERT_GE(kxd, 0);
  // The kxd child has /dev/null as input and output and the locked file as descriptor 2. "-p"
  // without a port is a parse error, so its only output is that error entry.
  if (kxd == 0) {
    // The child drops its copies of the pipe ends, leaving them to the parent and the locker.
    close(ready[0]);
    close(release[1]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(errFd, 2);
    const std::string& path = KxdProgram();
    execl(path.c_str(), "kxd", "-p", (char*)nullptr);
    _exit(127);
  }
  // After 300 ms kxd must still be running (WNOHANG gives 0) and the file must still be empty: kxd
  // is waiting on the lock rather than writing past it.
  usleep(300 * 1000);
  int st = 0;
  EXPECT_EQ(waitpid(kxd, &st, WNOHANG), 0) << "kxd did not wait for the lock";
  struct stat sb;
  ASSERT_EQ(fstat(errFd, &sb), 0);
  EXPECT_EQ(sb.st_size, 0);

  // The byte ends the locker's read; its exit releases the lock. Only then can kxd write its entry
  // and exit 255.
  c = 'g';
  EXPECT_EQ(write(release[1], &c, 1), 1);  // the locker exits, its lock with it
  close(release[1]);
  ASSERT_EQ(waitpid(locker, &st, 0), locker);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ASSERT_EQ(waitpid(kxd, &st, 0), kxd);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 255);
  close(errFd);
  close(ready[0]);
  EXPECT_EQ(ReadFile(errPath),
            "Vandrell server error:\n\tOption: -p needs argument.\n\tUsage: kxd -h for usage.\n");
}

// The nineteen q's and the h make twenty letters in one word, which is accepted: h prints usage
// and exits 0. A twentieth q makes twenty-one letters, which gives the fatal "Too many options"
// entry and 255.
TEST(KxdProgram, TwentyFirstFlagIsFatal) {
  ProgramResult ok = RunKxd({"-" + std::string(19, 'q') + "h"});  // 20 flags
  EXPECT_EQ(ok.status, 0);
  ProgramResult r = RunKxd({"-" + std::string(20, 'q') + "h"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Vandrell server error:\n\tToo many options on command!\n");
}

// With -r naming an existing directory, -V passes the root check and writes nothing to standard
// error. The revision line compared here is the third line of the output.
TEST(KxdProgram, VersionPrintsThreeLinesAndChecksTheRoot) {
  TestDir root;
  ProgramResult r = RunKxd({"-V", "-r", root.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind("Vandrell - ", 0), 0u) << r.out;
  size_t nl1 = r.out.find('\n');
  size_t nl2 = r.out.find('\n', nl1 + 1);
  ASSERT_NE(nl2, std::string::npos);
  EXPECT_EQ(r.out.substr(nl2 + 1), "Rev. KXD/SOLARIS8SPARC/2006.2/113956 (2007/01/09).\n");

  // Without -r the root comes from KXROOT. A missing root still prints the version first, then
  // exits 255 with the chdir failure and the root message in one entry.
  std::string missing = root.path() + "/no/such/dir";
  ProgramResult bad = RunKxd({"-V"}, {{"KXROOT", missing}});
  EXPECT_EQ(bad.status, 255);
  EXPECT_EQ(bad.out, r.out);  // the version still comes first
  EXPECT_EQ(bad.err, "Vandrell server error:\n\tchdir: " + missing +
                         ": No such file or directory\n"
                         "\tRoot directory (set with $KXROOT or -r flag) invalid.\n");
}

// A log whose directory does not exist fails at open. The entry names the path and the system's
// reason, goes to standard error, and kxd exits 255.
TEST(KxdProgram, UnopenableErrorLogIsAnOpenFailure) {
  TestDir root;
  std::string log = root.path() + "/missing/log";
  ProgramResult r = RunKxd({"-r", root.path(), "-L", log});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Vandrell server error:\n\topen: " + log + ": No such file or directory\n");
}

TEST(KxdProgram, ListenFailureIsReportedWithItsCause) {
  // Hold a listening socket on a free port, then ask kxd for the same port.
  LoopbackListener held(1);
  ASSERT_TRUE(held.Ok());
  // The listener's address is passed unchanged as kxd's port argument.
  std::string port = held.Address();

  TestDir root;
  ProgramResult r = RunKxd({"-q", "-r", root.path(), "-p", port});
  // RunKxd returns only after kxd has exited, so the port stays held for kxd's whole run.
  held.Close();
  EXPECT_EQ(r.status, 255);
  // Only the start of the entry is fixed: the port, then the cause on the next tab-indented line.
  // No start-up banner may reach standard output.
  EXPECT_EQ(r.err.rfind("Vandrell server error:\n\tListen " + port + " failed.\n\t", 0), 0u)
      << r.err;
  EXPECT_EQ(r.out.find("Vandrell Server starting"), std::string::npos) << r.out;
}

// The settings, parsed in-process so every field can be checked.
class KxdSettings : public ::testing::Test {
 protected:
  // Every test starts and ends with none of the KX variables set and the environment cache reset,
  // so no value crosses from one test to another.
  void SetUp() override { ClearEnv(); }
  void TearDown() override { ClearEnv(); }
  static void ClearEnv() {
    for (const char* v : {"KXPORT", "KXROOT", "KXJOURNAL", "KXLOG", "KXDEBUG", "KXAUDIT", "KXAUTH"})
      unsetenv(v);
    EnvCache::Reset();
  }
  // Builds argv as a C program receives it: "kxd", the arguments, then a null. The strings live in
  // store_, a member, so pointers such as cl.argv stay valid for the checks after Parse.
  void Parse(std::vector<std::string> args, KxdCommandLine* cl, Error* e) {
    argv_.clear();
    argv_.push_back(const_cast<char*>("kxd"));
    store_ = std::move(args);
    for (auto& a : store_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    // argc counts the program name, hence one more than the arguments.
    ParseKxdCommandLine((int)store_.size() + 1, argv_.data(), cl, e);
  }
  std::vector<std::string> store_;
  std::vector<char*> argv_;
};

// An empty KXPORT or KXROOT counts as unset, so the port falls back to 1666 and the root to ".".
// Threading mode 1 is the default; the next tests show -d and -f changing it.
TEST_F(KxdSettings, DefaultsAndEmptyEnvironmentValues) {
  setenv("KXPORT", "", 1);
  setenv("KXROOT", "", 1);
  KxdCommandLine cl;
  Error e;
  Parse({}, &cl, &e);
  ASSERT_FALSE(e.Test());
  const ServerSettings& s = cl.settings;
  EXPECT_EQ(s.port, "1666");
  EXPECT_EQ(s.root, ".");
  EXPECT_EQ(s.journal, "journal");
  EXPECT_FALSE(s.journalOff);
  EXPECT_EQ(s.threading, 1);
  EXPECT_EQ(s.quiet, 0);
  EXPECT_FALSE(s.inetd);
  EXPECT_TRUE(s.log.IsEmpty());
  EXPECT_TRUE(s.authPort.IsEmpty());
}

// "-p3000" shows that a value may be attached to its flag. Each flag given beats its variable.
// KXAUTH has no flag here, so its value passes through, and "-C 1" sets caseMode.
TEST_F(KxdSettings, FlagsOverrideEnvironment) {
  setenv("KXPORT", "2000", 1);
  setenv("KXJOURNAL", "jfile", 1);
  setenv("KXAUTH", "auth:1666", 1);
  setenv("KXAUDIT", "audit.log", 1);
  KxdCommandLine cl;
  Error e;
  Parse({"-p3000", "-J", "off", "-A", "a2", "-C", "1", "-r", "/r"}, &cl, &e);
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(cl.settings.port, "3000");
  EXPECT_TRUE(cl.settings.journalOff);
  EXPECT_EQ(cl.settings.authPort, "auth:1666");
  EXPECT_EQ(cl.settings.audit, "a2");
  EXPECT_EQ(cl.settings.caseMode, 1);
  EXPECT_EQ(cl.settings.root, "/r");
}

// The word "off" in KXJOURNAL turns journalling off, as "-J off" does on the command line.
TEST_F(KxdSettings, JournalOffFromEnvironment) {
  setenv("KXJOURNAL", "off", 1);
  KxdCommandLine cl;
  Error e;
  Parse({}, &cl, &e);
  EXPECT_TRUE(cl.settings.journalOff);
}

TEST_F(KxdSettings, ThreadingQuietAndInetd) {
  struct Case {
    std::vector<std::string> args;
    int threading, quiet;
    bool inetd;
    const char* port;
  };
  // -d gives threading 2 whether bundled or separate, and with both -d and -f the mode is 0. -i
  // counts as one -q, so "-i -q" gives quiet 2. -i also sets the port to "rsh", even over an
  // explicit "-p 9".
  const Case cases[] = {
      {{"-dq"}, 2, 1, false, "1666"},
      {{"-d", "-q"}, 2, 1, false, "1666"},
      {{"-df"}, 0, 0, false, "1666"},
      {{"-i"}, 1, 1, true, "rsh"},
      {{"-i", "-q", "-p", "9"}, 1, 2, true, "rsh"},
  };
  for (const Case& c : cases) {
    KxdCommandLine cl;
    Error e;
    Parse(c.args, &cl, &e);
    ASSERT_FALSE(e.Test());
    EXPECT_EQ(cl.settings.threading, c.threading) << c.args[0];
    EXPECT_EQ(cl.settings.quiet, c.quiet) << c.args[0];
    EXPECT_EQ(cl.settings.inetd, c.inetd) << c.args[0];
    EXPECT_EQ(cl.settings.port, c.port) << c.args[0];
  }
}

// After -jr the operation letter "r" is kept, -b takes a number, -f is read as force and -z as
// gzip. The words left over stay in cl.argc and cl.argv, in order.
TEST_F(KxdSettings, OfflineOperationsKeepTheirArguments) {
  KxdCommandLine cl;
  Error e;
  Parse({"-jr", "-b", "10", "-f", "-z", "ckp.1", "jnl.2"}, &cl, &e);
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(cl.settings.journalOp, "r");
  EXPECT_EQ(cl.settings.batchSize, 10);
  EXPECT_TRUE(cl.settings.force);
  EXPECT_TRUE(cl.settings.gzip);
  ASSERT_EQ(cl.argc, 2);
  EXPECT_STREQ(cl.argv[0], "ckp.1");
  EXPECT_STREQ(cl.argv[1], "jnl.2");
}

// -v takes its word either separately or attached. The words are stored unparsed, in command-line
// order, and debugCount counts them.
TEST_F(KxdSettings, DebugWordsKeepCommandLineOrder) {
  KxdCommandLine cl;
  Error e;
  Parse({"-v", "rpc=3", "-vr=2", "-v1"}, &cl, &e);
  ASSERT_FALSE(e.Test());
  ASSERT_EQ(cl.debugCount, 3);
  EXPECT_EQ(cl.debug[0], "rpc=3");
  EXPECT_EQ(cl.debug[1], "r=2");
  EXPECT_EQ(cl.debug[2], "1");
}

}  // namespace

namespace {

// A word is "name=level" or a bare level, and an area no word reaches reads -1. A bare level sets
// every area listed. A name sets each area it begins: "r" reaches rcs, records and rpc but not db,
// while "rpc" reaches rpc alone. A later word overrides an earlier one for the areas it names.
TEST(KxdDebugWords, PrefixesAndBareLevels) {
  struct Case {
    std::vector<const char*> words;
    std::vector<std::pair<DebugArea, int>> expect;
  };
  const Case cases[] = {
      {{"rpc=3"}, {{DebugArea::rpc, 3}, {DebugArea::rcs, -1}, {DebugArea::server, -1}}},
      {{"1"}, {{DebugArea::db, 1}, {DebugArea::track, 1}, {DebugArea::rpc, 1}}},
      {{"r=2"}, {{DebugArea::rcs, 2}, {DebugArea::records, 2}, {DebugArea::rpc, 2},
                 {DebugArea::db, -1}}},
      {{"1", "server=4"}, {{DebugArea::server, 4}, {DebugArea::spec, 1}}},
  };
  for (const Case& c : cases) {
    // Levels build up across Apply calls, so each case starts from Reset, and the final Reset
    // leaves nothing for later tests.
    DebugLevels::Reset();
    for (const char* w : c.words) DebugLevels::Apply(w);
    // The first word and the area's name label a failing check.
    for (auto [area, level] : c.expect)
      EXPECT_EQ(DebugLevel(area), level) << c.words[0] << " " << DebugLevels::Name((int)area);
  }
  DebugLevels::Reset();
}

}  // namespace
