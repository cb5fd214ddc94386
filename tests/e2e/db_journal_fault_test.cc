// A journal that cannot be written (a full or failing disk, injected at
// the system-call level into the real kxd by a preloaded library): the
// command fails with the journal's message, no table keeps any part of its
// change, the server goes on serving once the disk is back, and the
// checkpoint plus the journal still rebuild the live tables exactly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "harness.h"
#include "common/server_user.h"

namespace {

// A view of `lines` directories.
std::vector<std::string> ViewOf(const std::string& client, int lines) {
  std::vector<std::string> view;
  for (int i = 0; i < lines; i++)
    view.push_back("//depot/d" + std::to_string(i) + "/... //" + client + "/d" + std::to_string(i) + "/...");
  return view;
}

TEST(JournalFault, FailedJournalWriteFailsTheCommandAndChangesNoTable) {
  for (const char* fault : {"ENOSPC", "EIO"}) {
    SCOPED_TRACE(fault);
    KxdServer server;
    std::string trigger = server.Dir() + "/journal-fault";
    // (A sanitizer build's runtime would refuse a library loaded before it.)
    ASSERT_TRUE(server.Start({}, {{"LD_PRELOAD", ServerUserProgram(KX_JOURNAL_FAULT_SHIM)},
                                  {"KX_FAULT_JOURNAL", trigger},
                                  {"ASAN_OPTIONS", "verify_asan_link_order=0"}}))
        << server.StartError();
    ASSERT_EQ(Kxd({"-r", server.Root(), "-jc"}).status, 0);
    ASSERT_EQ(server.Kx({"counter", "before", "1"}).out, "Counter before set.\n");
    std::string before = DumpOf(server.Root(), "before.dump");
    ASSERT_FALSE(before.empty());

    // Armed: a counter (one table) and a client with a large view (several
    // tables, with middle journal flushes) both fail.
    std::map<std::string, std::string> wsFault = {{"KXCLIENT", "ws-fault"}};
    std::string clientForm = server.WorkspaceForm(wsFault, "", {.view = ViewOf("ws-fault", 2000)});
    ASSERT_FALSE(clientForm.empty());
    WriteFile(trigger, fault);
    KxResult counter = server.Kx({"counter", "during", "2"});
    EXPECT_NE(counter.status, 0);
    EXPECT_NE(counter.err.find("Error updating journal file!"), std::string::npos) << counter.err;
    KxResult client = server.Kx({"client", "-i"}, clientForm, wsFault);
    EXPECT_NE(client.status, 0);
    EXPECT_NE(client.err.find("Error updating journal file!"), std::string::npos) << client.err;
    EXPECT_EQ(client.out.find("saved"), std::string::npos) << client.out;
    ASSERT_EQ(unlink(trigger.c_str()), 0) << trigger;

    // No table kept anything of either change.
    EXPECT_EQ(WithoutMarkers(DumpOf(server.Root(), "after.dump")), WithoutMarkers(before));
    EXPECT_EQ(server.Kx({"counter", "during"}).out, "0\n");

    // A command whose form manager commits as its lock set goes out of
    // scope: the failed commit still fails the command.
    std::string changeForm = server.Kx({"change", "-o"}).out;
    changeForm = ReplaceFirst(changeForm, "<enter description here>", "made while the disk fails");
    WriteFile(trigger, fault);
    KxResult change = server.Kx({"change", "-i"}, changeForm);
    ASSERT_EQ(unlink(trigger.c_str()), 0) << trigger;
    EXPECT_NE(change.status, 0) << change.out;
    EXPECT_NE(change.err.find("Error updating journal file!"), std::string::npos) << change.err;
    EXPECT_EQ(server.Kx({"changes"}).out, "");

    // The disk is back: the same changes go through.
    EXPECT_EQ(server.Kx({"counter", "during", "2"}).out, "Counter during set.\n");
    KxResult again = server.Kx({"client", "-i"}, clientForm, wsFault);
    EXPECT_EQ(again.out, "Client ws-fault saved.\n") << again.err;
    server.Stop();

    ExpectVerifiedAndRebuilt(server);
  }
}

}  // namespace
