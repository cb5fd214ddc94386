// The client form through kx against a real server: printing, reading
// from standard input, the editor exchange, unchanged forms, locks and
// deletion.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// The fixture adds Edit on top of KxdTest's Kx, so every test talks to the harness server as user
// tester with client tester-ws.
class FormsClient : public KxdTest {
 protected:
  // Runs kx with an editor command that edits the form file in place.
  KxResult Edit(const std::vector<std::string>& args, const std::string& editor,
                const std::map<std::string, std::string>& env = {}) {
    // env is const, so the copy carries KXEDITOR, which overrides any KXEDITOR the caller passed.
    std::map<std::string, std::string> e = env;
    e["KXEDITOR"] = editor;
    return Kx(args, "", e);
  }
};

TEST_F(FormsClient, PrintReadAndEdit) {
  // client -o prints the form for tester-ws; its Root must be the harness workspace and its view
  // must map the one depot onto the client.
  KxResult o = Kx({"client", "-o"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("# A Vandrell Client Specification."), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\nClient:\ttester-ws\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\nOwner:\ttester\n"), std::string::npos);
  EXPECT_NE(o.out.find("\nRoot:\t" + server.Workspace() + "\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\nView:\n\t//depot/... //tester-ws/...\n"), std::string::npos) << o.out;

  // The printed form goes straight back as standard input; saving it gives the stored text used as
  // the baseline below.
  KxResult i = Kx({"client", "-i"}, o.out);
  EXPECT_EQ(i.status, 0) << i.err;
  EXPECT_EQ(i.out, "Client tester-ws saved.\n");
  KxResult stored = Kx({"client", "-o"});
  // The stored form gains an Update field, so later forms are compared with stored and not with o.
  EXPECT_NE(stored.out.find("\nUpdate:\t"), std::string::npos) << stored.out;

  // An editor that changes nothing: the form comes back unchanged.
  KxResult same = Edit({"client"}, "true");
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "Client tester-ws not changed.\n");
  EXPECT_EQ(Kx({"client", "-o"}).out, stored.out);

  // An editor that changes the description.
  KxResult ed = Edit({"client"}, "sed -i -e 's/Created by tester\\./Edited in the editor./'");
  EXPECT_EQ(ed.out, "Client tester-ws saved.\n") << ed.err;
  EXPECT_NE(Kx({"client", "-o"}).out.find("\tEdited in the editor.\n"), std::string::npos);

  // A bad form reports its line and changes nothing.
  std::string before = Kx({"client", "-o"}).out;
  KxResult bad = Kx({"client", "-i"}, "Client: tester-ws\nRoot: /x\nLineEnd: dos\n");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("Value for field 'LineEnd' must be one of local/unix/mac/win/share."),
            std::string::npos)
      << bad.err;
  EXPECT_NE(bad.err.find("Error detected at line 3."), std::string::npos) << bad.err;
  EXPECT_EQ(Kx({"client", "-o"}).out, before);

  // Tagged output gives the fields one per line.
  KxResult tagged = Kx({"-Z", "tag", "client", "-o"});
  // rfind at position 0 tests that the output starts with the Client tag; list fields come out
  // numbered, as View0.
  EXPECT_EQ(tagged.out.rfind("Client tester-ws\n", 0), 0u) << tagged.out << tagged.err;
  EXPECT_NE(tagged.out.find("\nView0 //depot/... //tester-ws/...\n"), std::string::npos) << tagged.out;

  KxResult list = Kx({"clients"});
  EXPECT_NE(list.out.find("Client tester-ws "), std::string::npos) << list.out << list.err;
}

TEST_F(FormsClient, LockedClientAndDelete) {
  // The spaces around unlocked make only the whole option word match; the locked form is saved
  // while still acting as tester.
  std::string form = ReplaceFirst(Kx({"client", "-o"}).out, " unlocked ", " locked ");
  ASSERT_EQ(Kx({"client", "-i"}, form).out, "Client tester-ws saved.\n");

  std::map<std::string, std::string> other = {{"KXUSER", "other"}};
  // As user other, even an edit that changes nothing is refused, because the lock check comes
  // before any comparison.
  KxResult locked = Edit({"client", "tester-ws"}, "true", other);
  EXPECT_NE(locked.status, 0);
  EXPECT_NE(locked.err.find("Locked client 'tester-ws' owned by 'tester'; use -f to force update."),
            std::string::npos)
      << locked.err;
  KxResult lockedIn = Kx({"client", "-i"}, form, other);
  EXPECT_NE(lockedIn.err.find("Locked client 'tester-ws' owned by 'tester'"), std::string::npos);
  // Nor is it shown to another user, unless forced.
  KxResult lockedOut = Kx({"client", "-o", "tester-ws"}, "", other);
  EXPECT_NE(lockedOut.status, 0);
  EXPECT_EQ(lockedOut.out, "");
  EXPECT_NE(lockedOut.err.find("Locked client 'tester-ws' owned by 'tester'; use -f to force update."),
            std::string::npos)
      << lockedOut.err;
  EXPECT_NE(Kx({"client", "-o", "-f", "tester-ws"}, "", other).out.find("\nClient:\ttester-ws\n"),
            std::string::npos);

  KxResult forced = Edit({"client", "-f", "tester-ws"},
                         "sed -i -e 's/Created by tester\\./Forced./'", other);
  EXPECT_EQ(forced.out, "Client tester-ws saved.\n") << forced.err;

  // Without -f a locked client is not deleted; with -f another user may delete it, and then no
  // client is left to list.
  KxResult del = Kx({"client", "-d", "tester-ws"}, "", other);
  EXPECT_NE(del.err.find("Client 'tester-ws' is locked and can't be deleted."), std::string::npos)
      << del.err;
  KxResult delf = Kx({"client", "-d", "-f", "tester-ws"}, "", other);
  EXPECT_EQ(delf.out, "Client tester-ws deleted.\n") << delf.err;
  EXPECT_EQ(Kx({"clients"}).out, "");
}

}  // namespace
