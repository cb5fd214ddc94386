// What the administrator's sync setting (KXSYNC) makes kxd flush, and a
// checkpoint that cannot be written, observed in the real kxd through
// faults injected at the system-call level by a preloaded library.
//
// A failing fsync shows whether a level syncs a file before the client is
// told a command is done: where the level syncs it, the command fails and
// changes nothing; where it does not, the command succeeds as usual.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "harness.h"
#include "common/server_user.h"

namespace {

// Names in `dir` starting with "tmp.".
std::string TempFilesIn(const std::string& dir) {
  std::string out;
  for (const auto& ent : std::filesystem::directory_iterator(dir)) {
    std::string name = ent.path().filename().string();
    if (name.rfind("tmp.", 0) == 0) out += name + " ";
  }
  return out;
}

// The environment that loads the fault library into kxd, armed by `trigger`.
std::map<std::string, std::string> FaultEnv(const std::string& trigger) {
  // (A sanitizer build's runtime would refuse a library loaded before it.)
  return {{"LD_PRELOAD", ServerUserProgram(KX_JOURNAL_FAULT_SHIM)},
          {"KX_FAULT_JOURNAL", trigger},
          {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
}

// The checkpoint plus the live journal rebuild the live tables exactly.
void ExpectRebuildFrom(KxdServer& server, const std::string& checkpoint, const std::string& where) {
  SCOPED_TRACE(where);
  std::string fresh = server.Dir() + "/fresh";
  ReplayInto(fresh, {server.Root() + "/" + checkpoint, server.Root() + "/journal"});
  EXPECT_EQ(WithoutMarkers(DumpOf(fresh)), WithoutMarkers(DumpOf(server.Root())));
}

TEST(SyncLevels, EachLevelSyncsWhatItPromisesBeforeTheClientHearsOfSuccess) {
  struct Case {
    const char* level;   // KXSYNC ("" unset: the default)
    bool syncsJournal;   // a failing journal fsync fails the command
    bool syncsTables;    // a failing table or rollback fsync fails it
  } cases[] = {
      {"", true, true},           {"full", true, true}, {"2", true, true},
      {"journal", true, false},   {"1", true, false},   {"off", false, false},
      {"0", false, false},
  };
  for (const Case& c : cases) {
    std::string where = std::string("KXSYNC=") + c.level;
    SCOPED_TRACE(where);
    KxdServer server;
    std::string trigger = server.Dir() + "/fault";
    std::map<std::string, std::string> env = FaultEnv(trigger);
    env["KXSYNC"] = c.level;
    ASSERT_TRUE(server.Start({}, env)) << server.StartError();
    ASSERT_EQ(Kxd({"-r", server.Root(), "-jc"}).status, 0);
    EXPECT_EQ(server.Kx({"counter", "plain", "1"}).out, "Counter plain set.\n");

    struct Fault {
      const char* rule;
      bool synced;
    } faults[] = {{"EIO fsync journal", c.syncsJournal}, {"EIO fsync db.", c.syncsTables}};
    int value = 10;
    for (const Fault& f : faults) {
      SCOPED_TRACE(f.rule);
      std::string name = "c" + std::to_string(value);
      WriteFile(trigger, f.rule);
      KxResult r = server.Kx({"counter", name, std::to_string(value)});
      ASSERT_EQ(unlink(trigger.c_str()), 0) << trigger;
      if (f.synced) {
        // The flush came before the answer: the client hears of the
        // failure, and nothing of the change stays.
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("set."), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
        EXPECT_EQ(server.Kx({"counter", name}).out, "0\n");
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Counter " + name + " set.\n") << r.err;
        EXPECT_EQ(server.Kx({"counter", name}).out, std::to_string(value) + "\n");
      }
      value++;
    }
    if (!c.syncsJournal) {
      // A submit is no different: at a level that leaves the journal to
      // the system, a failing journal fsync is never seen.
      ASSERT_TRUE(server.MakeWorkspace());
      server.Write("f", "text\n");
      ASSERT_EQ(server.Kx({"add", "f"}).status, 0);
      WriteFile(trigger, "EIO fsync journal");
      KxResult r = server.Kx({"submit", "-d", "unsynced"});
      ASSERT_EQ(unlink(trigger.c_str()), 0) << trigger;
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("submitted."), std::string::npos) << r.out << r.err;
      EXPECT_EQ(server.Kx({"changes"}).out.find("Change 1 "), 0u);
    }
    // Disarmed, the server goes on, and tables and journal agree.
    EXPECT_EQ(server.Kx({"counter", "after", "3"}).out, "Counter after set.\n");
    server.Stop();
    KxResult xv = Kxd({"-r", server.Root(), "-xv"});
    EXPECT_EQ(xv.status, 0) << xv.out << xv.err;
    ExpectRebuildFrom(server, "checkpoint.1", where);
  }
}

TEST(SyncLevels, UnknownLevelIsRefused) {
  KxdServer server;
  EXPECT_FALSE(server.Start({}, {{"KXSYNC", "fast"}}));
  EXPECT_NE(server.StartError().find("KXSYNC 'fast' unknown: use full, journal or off."),
            std::string::npos)
      << server.StartError();
  // Offline work refuses it as well.
  KxResult xv = KxdServer::Run({KxdServer::KxdPath(), "-r", server.Root(), "-xv"}, "",
                               {{"KXSYNC", "fast"}}, "");
  EXPECT_NE(xv.status, 0);
  EXPECT_NE(xv.err.find("KXSYNC 'fast' unknown"), std::string::npos) << xv.out << xv.err;
}

// A checkpoint or saved journal that cannot be written (a full disk while
// it is written, a failing disk when it or its directory is synced) fails
// -jc or -jj with the system's message and leaves everything as it was: no
// new checkpoint or saved journal, the journal counter where it was, the
// live journal whole.  The next -jc takes the next number, and checkpoint plus journal
// rebuild the live tables.
TEST(CheckpointFault, FailedCheckpointLeavesTheNumberingUsable) {
  struct Case {
    const char* flag;
    const char* rule;
    const char* message;
    const char* announced;  // what the failed run had begun
  } cases[] = {
      {"-jc", "ENOSPC write tmp.", "No space left on device", "Checkpointing to checkpoint.2..."},
      {"-jc", "EIO fsync tmp.", "Input/output error", "Checkpointing to checkpoint.2..."},
      {"-jj", "ENOSPC write tmp.", "No space left on device", "Saving journal to journal.1..."},
      // The directory sync after the rename fails: the file that got the
      // name is removed again, so none that looks complete stays.
      {"-jc", "EIO fsync root", "Input/output error", "Checkpointing to checkpoint.2..."},
      {"-jj", "EIO fsync root", "Input/output error", "Saving journal to journal.1..."},
      // The journal line of the counter's increment cannot be made durable.
      {"-jc", "EIO fsync journal", "Error updating journal file!", ""},
  };
  for (const Case& c : cases) {
    std::string where = std::string(c.flag) + " with " + c.rule;
    SCOPED_TRACE(where);
    KxdServer server;
    ASSERT_TRUE(server.Start()) << server.StartError();
    std::string trigger = server.Dir() + "/fault";
    ASSERT_EQ(server.Kx({"counter", "early", "1"}).out, "Counter early set.\n");
    KxResult first = Kxd({"-r", server.Root(), "-jc"});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(server.Kx({"counter", "middle", "2"}).out, "Counter middle set.\n");
    std::string journal = KxdServer::ReadFile(server.Root() + "/journal");
    ASSERT_NE(journal.find("@middle@"), std::string::npos) << journal;

    // While the server runs.
    WriteFile(trigger, c.rule);
    KxResult failed = KxdServer::Run({KxdServer::KxdPath(), "-r", server.Root(), c.flag}, "",
                                     FaultEnv(trigger), "");
    ASSERT_EQ(unlink(trigger.c_str()), 0) << trigger;
    EXPECT_NE(failed.status, 0) << failed.out;
    EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
    if (*c.announced) EXPECT_NE(failed.out.find(c.announced), std::string::npos) << failed.out;
    else EXPECT_EQ(failed.out.find("Checkpointing"), std::string::npos) << failed.out;
    EXPECT_EQ(failed.out.find("Truncating"), std::string::npos) << failed.out;
    EXPECT_FALSE(Exists(server.Root() + "/checkpoint.2"));
    EXPECT_FALSE(Exists(server.Root() + "/journal.1"));
    EXPECT_TRUE(Exists(server.Root() + "/checkpoint.1"));
    EXPECT_EQ(TempFilesIn(server.Root()), "");
    EXPECT_EQ(server.Kx({"counter", "journal"}).out, "1\n");
    // The live journal still holds what followed checkpoint 1.
    EXPECT_EQ(KxdServer::ReadFile(server.Root() + "/journal").find(journal), 0u);
    ASSERT_EQ(server.Kx({"counter", "late", "3"}).out, "Counter late set.\n");

    // Checkpoint 1 and the journal still rebuild the tables.
    server.Stop();
    ExpectRebuildFrom(server, "checkpoint.1", where + ", after the failure");
    ASSERT_TRUE(server.Start()) << server.StartError();

    KxResult second = Kxd({"-r", server.Root(), "-jc"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("Checkpointing to checkpoint.2...\nSaving journal to journal.1...\n"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(server.Kx({"counter", "journal"}).out, "2\n");
    ASSERT_EQ(server.Kx({"counter", "last", "4"}).out, "Counter last set.\n");
    server.Stop();
    ExpectRebuildFrom(server, "checkpoint.2", where + ", after the next -jc");
    // The older chain holds too: checkpoint 1, saved journal 1, and the
    // live journal.
    std::string fresh = server.Dir() + "/chain";
    KxResult jr = ReplayInto(fresh, {server.Root() + "/checkpoint.1", server.Root() + "/journal.1",
                                     server.Root() + "/journal"});
    EXPECT_EQ(jr.err.find("skipped"), std::string::npos) << jr.err;
    EXPECT_EQ(WithoutMarkers(DumpOf(fresh)), WithoutMarkers(DumpOf(server.Root())));
  }
}

// A rotation killed after it saved journal 1 but before it cut the live
// journal is finished later: by the next start of the server, or (when
// the server served on and committed more) by the next rotation.  Either
// way checkpoint 1, every saved journal and the live journal replay whole
// and give the live tables, and the live journal no longer repeats
// journal 1.
TEST(RotationKilled, TheNextStartOrRotationFinishesIt) {
  for (bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "server restarted" : "server serving on");
    KxdServer server;
    ASSERT_TRUE(server.Start()) << server.StartError();
    std::string trigger = server.Dir() + "/fault";
    ASSERT_EQ(Kxd({"-r", server.Root(), "-jc"}).status, 0);
    ASSERT_EQ(server.Kx({"counter", "early", "1"}).out, "Counter early set.\n");
    WriteFile(trigger, "KILL truncate journal");
    KxResult killed = KxdServer::Run({KxdServer::KxdPath(), "-r", server.Root(), "-jj"}, "",
                                     FaultEnv(trigger), "");
    ASSERT_EQ(unlink(trigger.c_str()), 0) << trigger;
    ASSERT_NE(killed.status, 0) << killed.out;
    std::string saved = KxdServer::ReadFile(server.Root() + "/journal.1");
    ASSERT_NE(saved.find("@early@"), std::string::npos) << "journal.1: " << saved;
    ASSERT_EQ(KxdServer::ReadFile(server.Root() + "/journal").find(saved), 0u);
    if (restart) {
      server.Stop();
      ASSERT_TRUE(server.Start()) << server.StartError();
      EXPECT_NE(KxdServer::ReadFile(server.Root() + "/journal").find(saved), 0u);
    }
    ASSERT_EQ(server.Kx({"counter", "late", "2"}).out, "Counter late set.\n");
    KxResult next = Kxd({"-r", server.Root(), "-jj"});
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    ASSERT_EQ(server.Kx({"counter", "last", "3"}).out, "Counter last set.\n");
    server.Stop();
    std::string second = KxdServer::ReadFile(server.Root() + "/journal.2");
    EXPECT_EQ(second.find("@early@"), std::string::npos) << second;
    EXPECT_NE(second.find("@late@"), std::string::npos) << second;
    std::string fresh = server.Dir() + "/chain";
    ReplayInto(fresh, {server.Root() + "/checkpoint.1", server.Root() + "/journal.1",
                       server.Root() + "/journal.2", server.Root() + "/journal"});
    EXPECT_EQ(WithoutMarkers(DumpOf(fresh)), WithoutMarkers(DumpOf(server.Root())));
    EXPECT_FALSE(Exists(server.Root() + "/journal.rotating"));
  }
}

}  // namespace
