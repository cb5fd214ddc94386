// The server's command dispatch seen from the wire: unknown functions,
// caller checks, flag errors, protected call-backs, stubs, the forms of an
// error by client level, tracking reports and the command log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>

#include "harness.h"
#include "common/server_wire.h"

namespace {

// Fixture for dispatch tests over the wire; each test drives the shared server through raw
// protocol messages rather than the kx binary, except where it calls server.Kx.
class ServerDispatch : public KxdTest {
 protected:
  // Opens a fresh TCP connection for every call, so nothing from one command (a call-back digest,
  // a running command) is on the next one's connection. The default protocol variables put the
  // client at level 60, which gets client-Message errors; passing any protocol replaces both
  // defaults, so {{"client", "5"}} also drops api and {} sends no client level at all.
  WireOutcome Run(const std::string& func, const WireVars& vars,
                  const std::vector<std::string>& args = {},
                  const WireVars& protocol = {{"client", "60"}, {"api", "60"}}) {
    WireClient c;
    // EXPECT rather than ASSERT because a gtest ASSERT cannot be used in a function returning a
    // value; a failed connect is recorded and Command still runs on the unconnected client.
    EXPECT_TRUE(c.ConnectTcp(server.Port()));
    return c.Command(func, vars, args, protocol);
  }
};

// On a default server the handshake carries exactly these four values and none of nocase, security
// or unicode; the later tests show those three appearing only after a -C start or a counter change
// plus restart.
TEST_F(ServerDispatch, HandshakeCarriesTheServerProtocolVariables) {
  WireClient c;
  ASSERT_TRUE(c.ConnectTcp(server.Port()));
  WireMsg m;
  ASSERT_TRUE(c.ReadProtocol(&m));
  // Get returns nullptr for an absent variable, so presence is asserted before the value is
  // dereferenced.
  for (auto [name, value] : {std::pair{"xfiles", "5"}, {"server", "3"}, {"server2", "22"},
                             {"revver", "7"}}) {
    ASSERT_NE(m.Get(name), nullptr) << name;
    EXPECT_EQ(*m.Get(name), value) << name;
  }
  EXPECT_EQ(m.Get("nocase"), nullptr);
  EXPECT_EQ(m.Get("security"), nullptr);
  EXPECT_EQ(m.Get("unicode"), nullptr);
}

// Restarting with -C 1 makes the handshake carry nocase, with an empty value rather than a number.
TEST_F(ServerDispatch, CaseInsensitiveServerAnnouncesNocase) {
  ASSERT_TRUE(server.Start({"-C", "1"})) << server.StartError();
  WireClient c;
  ASSERT_TRUE(c.ConnectTcp(server.Port()));
  WireMsg m;
  ASSERT_TRUE(c.ReadProtocol(&m));
  ASSERT_NE(m.Get("nocase"), nullptr);
  EXPECT_EQ(*m.Get("nocase"), "");
}

// Every case must end with the connection released and exactly one client-Message whose text
// matches in full, including any usage line after the newline.
TEST_F(ServerDispatch, FailuresAreReportedThenReleased) {
  struct Case {
    const char* func;
    WireVars vars;
    std::vector<std::string> args;
    const char* text;
  };
  // Has cwd, os and user but no client variable, which yields the missing 'client' parameter
  // error.
  WireVars noClient = {{"cwd", "/tmp"}, {"os", "UNIX"}, {"user", "tester"}};
  const Case cases[] = {
      {"user-nosuch", CallerVars(), {}, "Unknown command.  Try 'kx help' for info."},
      {"user-counters", noClient, {}, "Required parameter 'client' not set!"},
      {"user-files", CallerVars("remote"), {"//..."},
       "User 'remote' is not allowed direct access to commands."},
      {"user-sync", CallerVars(), {"-x"}, "Invalid option: -x.\nUsage: sync [-f -n -k] [files...]"},
      {"user-counter", CallerVars(), {}, "Missing/wrong number of arguments.\nUsage: counter [ -df ] counter_name [ value ]"},
      {"user-info", CallerVars(), {"extra"}, "Unexpected arguments.\nUsage: info"},
      {"user-counters", {{"client", "ws"}, {"cwd", "/"}, {"os", "UNIX"}, {"user", "u"}, {"unicode", ""}},
       {}, "Unicode clients require a unicode enabled server."},
      {"user-counters", CallerVars("a@b"), {}, "Invalid user (KXUSER) or client (KXCLIENT) name."},
      {"user-counters", CallerVars(""), {}, "Invalid user (KXUSER) or client (KXCLIENT) name."},
      {"user-counters", {{"client", "ws#1"}, {"cwd", "/"}, {"os", "UNIX"}, {"user", "u"}}, {},
       "Invalid user (KXUSER) or client (KXCLIENT) name."},
      {"user-rename", CallerVars(), {}, "See 'kx help rename' for instructions on renaming files."},
      {"user-tickets", CallerVars(), {}, "Must upgrade to 2004.2 kx to access tickets."},
      // A call-back with no command of the connection running.
      {"dm-AbortCommand", CallerVars(), {}, "Illegal command usage.  Try 'kx help' for info."},
      {"user-obliterate", CallerVars(), {"//depot/x"}, "user-obliterate is not implemented yet."},
  };
  // At client level 60 Text() carries no trailing newline; the level-less form checked in
  // ErrorFormFollowsClientLevel does.
  for (const Case& c : cases) {
    WireOutcome o = Run(c.func, c.vars, c.args);
    EXPECT_TRUE(o.released) << c.func;
    ASSERT_EQ(o.messages.size(), 1u) << c.func << "\n" << o.AllText();
    EXPECT_EQ(o.messages[0].func, "client-Message");
    EXPECT_EQ(o.messages[0].Text(), c.text) << c.func;
  }
}

// The order of steps matters: the unicode counter is set first but only takes effect after the
// restart, while the security counter binds the very next command.
TEST_F(ServerDispatch, CountersShapeHandshakeAndChecks) {
  WireOutcome set = Run("user-counter", CallerVars(), {"-f", "unicode", "1"});
  EXPECT_TRUE(set.released);
  EXPECT_EQ(set.AllText(), "Counter unicode set.\n");
  // Unicode mode is the one read when this server started.
  WireOutcome before = Run("user-counters", CallerVars());
  EXPECT_NE(before.AllText().find("unicode = 1"), std::string::npos) << before.AllText();

  // A security level raised binds the next command at once, without a
  // restart: this user has no password.
  set = Run("user-counter", CallerVars(), {"-f", "security", "1"});
  EXPECT_EQ(set.AllText(), "Counter security set.\n");
  // The default caller has no password, so once security is 1 even a read like counters is refused
  // with this single line.
  WireOutcome now = Run("user-counters", CallerVars());
  EXPECT_EQ(now.AllText(), "Password must be set before access can be granted.\n");

  // Start again with no flags; the counters set above survive, since the new handshake announces
  // both security and unicode as "1".
  ASSERT_TRUE(server.Start()) << server.StartError();
  WireClient c;
  ASSERT_TRUE(c.ConnectTcp(server.Port()));
  WireMsg m;
  ASSERT_TRUE(c.ReadProtocol(&m));
  ASSERT_NE(m.Get("security"), nullptr);
  EXPECT_EQ(*m.Get("security"), "1");
  ASSERT_NE(m.Get("unicode"), nullptr);
  EXPECT_EQ(*m.Get("unicode"), "1");
  c.Close();

  // Now a unicode server, so a caller without the unicode variable is refused before the password
  // check is reached.
  WireOutcome plain = Run("user-counters", CallerVars());
  EXPECT_EQ(plain.AllText(), "Unicode server permits only unicode enabled clients.\n");
  WireVars uni = CallerVars();
  // An empty-valued unicode variable is enough to mark the caller as unicode-enabled.
  uni.emplace_back("unicode", "");
  // Security level 1: a user without a password is refused, except where
  // user checks are relaxed.
  WireOutcome refused = Run("user-counters", uni);
  EXPECT_EQ(refused.AllText(), "Password must be set before access can be granted.\n");
  // user-users is one command where the password requirement is relaxed: released, and its output
  // has no password refusal.
  WireOutcome relaxed = Run("user-users", uni);
  EXPECT_TRUE(relaxed.released);
  EXPECT_EQ(relaxed.AllText().find("Password must be set"), std::string::npos)
      << relaxed.AllText();
}

// No user variable and no api, with tracking on: the error must come marked fatal (a "fatal"
// variable), followed by a tracking report that starts with the exited-on-fatal line.
TEST_F(ServerDispatch, FatalErrorsAreLoggedAndMarked) {
  WireVars noUser = {{"client", "ws"}, {"cwd", "/tmp"}, {"os", "UNIX"}};
  WireOutcome o = Run("user-counters", noUser, {}, {{"client", "60"}, {"track", "1"}});
  EXPECT_TRUE(o.released);
  ASSERT_EQ(o.messages.size(), 2u) << o.AllText();
  EXPECT_EQ(o.messages[0].Text(), "Required parameter 'user' not set!");
  EXPECT_NE(o.messages[0].Get("fatal"), nullptr);
  EXPECT_EQ(o.messages[1].Text().rfind("--- exited on fatal server error\n--- lapse ", 0), 0u)
      << o.messages[1].Text();
  std::string log = server.ServerLog();
  // The server log records fatal errors with a Date line, then the operation name and message,
  // each tab-indented.
  EXPECT_NE(log.find("Vandrell server error:\n\tDate "), std::string::npos) << log;
  EXPECT_NE(log.find(":\n\tOperation: user-counters\n\tRequired parameter 'user' not set!\n"),
            std::string::npos)
      << log;

  // A failure that is not fatal is not logged.
  Run("user-nosuch", CallerVars());
  // Compares the whole log, so any line written for the unknown command would fail this.
  EXPECT_EQ(server.ServerLog(), log);
}

// The remote user is refused user-files in the failures test, but an rmt- function passes the
// direct-access check.
TEST_F(ServerDispatch, RemoteUserMayReachRemoteFunctions) {
  WireOutcome o = Run("rmt-DbPipe", CallerVars("remote"));
  EXPECT_TRUE(o.released);
  EXPECT_EQ(o.AllText().find("not allowed direct access"), std::string::npos) << o.AllText();
}

// Seven protected call-backs tried three ways each on fresh connections; every one must give the
// same single refusal and release the connection.
TEST_F(ServerDispatch, ProtectedCallBacksNeedTheServersDigest) {
  // Without func2, with a made-up one, and with a made-up one and a state:
  // all refused.
  const WireVars attempts[] = {
      {},
      {{"func2", "00000000000000000000000000000000"}},
      {{"func2", "D41D8CD98F00B204E9800998ECF8427E"}, {"state", "1"}},
  };
  for (const char* func : {"dm-UpdateClientSpec", "dm-UpdateClientSpecF", "dm-CommitSubmit",
                           "dm-Login", "dm-Passwd", "dm-SubmitChange", "dm-UpdateTypeMapSpec"}) {
    for (const WireVars& extra : attempts) {
      WireVars v = CallerVars();
      v.insert(v.end(), extra.begin(), extra.end());
      WireOutcome o = Run(func, v);
      EXPECT_TRUE(o.released) << func;
      EXPECT_EQ(o.AllText(), "Illegal command usage.  Try 'kx help' for info.\n") << func;
    }
  }
}

// The digest handed out in client-EditData is tied to the connection it was issued on.
TEST_F(ServerDispatch, EchoedDigestLetsTheFormCallBackThrough) {
  WireClient c;
  ASSERT_TRUE(c.Handshake(server.Port()));
  c.Send("user-client", CallerVars());
  WireMsg edit;
  ASSERT_TRUE(c.Until("client-EditData", &edit));
  ASSERT_NE(edit.Get("func2"), nullptr);
  ASSERT_NE(edit.Get("confirm"), nullptr);
  ASSERT_NE(edit.Get("data"), nullptr);
  // The digest the server sends is 32 characters long.
  EXPECT_EQ(edit.Get("func2")->size(), 32u);

  // Answer as instructed, on the same connection: accepted.
  WireVars back = CallerVars();
  back.emplace_back("func2", *edit.Get("func2"));
  if (const std::string* st = edit.Get("state")) back.emplace_back("state", *st);
  back.emplace_back("data", *edit.Get("data"));
  c.Send(*edit.Get("confirm"), back);
  WireOutcome o = c.Collect();
  EXPECT_TRUE(o.released);
  EXPECT_EQ(o.AllText().find("Illegal command usage"), std::string::npos) << o.AllText();

  // The same digest on another connection is refused.
  WireOutcome replay = Run(*edit.Get("confirm"), back);
  EXPECT_EQ(replay.AllText(), "Illegal command usage.  Try 'kx help' for info.\n");
}

// While a command waits for its call-back, the client may abandon it.
TEST_F(ServerDispatch, ClientAbandonsTheRunningCommand) {
  // The server sends the form and then waits; sending dm-AbortCommand instead of the confirm
  // function ends the command with this single line.
  WireClient c;
  ASSERT_TRUE(c.Handshake(server.Port()));
  c.Send("user-client", CallerVars());
  WireMsg edit;
  ASSERT_TRUE(c.Until("client-EditData", &edit));
  c.Send("dm-AbortCommand", CallerVars());
  WireOutcome o = c.Collect();
  EXPECT_TRUE(o.released);
  EXPECT_EQ(o.AllText(), "Client side operation(s) failed.  Command aborted.\n");
}

// Saves the caller's workspace through the form exchange, with the form
// text passed through edit().
void SaveWorkspace(int port, const std::function<std::string(std::string)>& edit) {
  // ASSERT inside this void helper returns only from the helper, so the calling test carries on
  // even if the save failed.
  WireClient c;
  ASSERT_TRUE(c.Handshake(port));
  c.Send("user-client", CallerVars());
  WireMsg form;
  ASSERT_TRUE(c.Until("client-EditData", &form));
  WireVars back = CallerVars();
  back.emplace_back("func2", *form.Get("func2"));
  if (const std::string* st = form.Get("state")) back.emplace_back("state", *st);
  // edit receives the server's form text and returns what is sent back as data.
  back.emplace_back("data", edit(*form.Get("data")));
  c.Send(*form.Get("confirm"), back);
  WireOutcome o = c.Collect();
  ASSERT_TRUE(o.released);
  // Success is judged by the save message for tester-ws, the workspace CallerVars names.
  ASSERT_NE(o.AllText().find("Client tester-ws saved."), std::string::npos) << o.AllText();
}

// Before any save the caller's workspace does not exist, and info says so.
TEST_F(ServerDispatch, WorkspaceRecordFeedsInfoAndCompression) {
  WireOutcome before = Run("user-info", CallerVars());
  EXPECT_NE(before.AllText().find("Client unknown.\n"), std::string::npos) << before.AllText();

  // ReplaceFirst swaps only the first occurrence, turning the workspace option nocompress into
  // compress.
  SaveWorkspace(server.Port(),
                [](std::string form) { return ReplaceFirst(form, "nocompress", "compress"); });
  WireOutcome after = Run("user-info", CallerVars());
  EXPECT_NE(after.AllText().find("Client root: /tmp\n"), std::string::npos) << after.AllText();
  EXPECT_EQ(after.AllText().find("Client unknown."), std::string::npos);

  // A command that runs the set-up for this workspace switches the stream
  // to compression first; a client below level 6 is left alone.
  WireOutcome compressed = Run("user-counters", CallerVars());
  ASSERT_FALSE(compressed.messages.empty());
  EXPECT_EQ(compressed.messages[0].func, "compress1");
  WireOutcome old = Run("user-counters", CallerVars(), {}, {{"client", "5"}});
  for (const WireMsg& m : old.messages) EXPECT_NE(m.func, "compress1");
  EXPECT_TRUE(old.released);

  // The real client follows the switch.
  if (access(KxdServer::KxPath().c_str(), X_OK) == 0) {
    KxResult r = server.Kx({"counters"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// Levels 54 and up get client-Message, 7 through 53 client-HandleError, and 6 or no level
// client-OutputError.
TEST_F(ServerDispatch, ErrorFormFollowsClientLevel) {
  struct Case {
    const char* level;  // nullptr: no "client" protocol variable
    const char* func;
  };
  const Case cases[] = {
      {"60", "client-Message"},
      {"54", "client-Message"},
      {"53", "client-HandleError"},
      {"7", "client-HandleError"},
      {"6", "client-OutputError"},
      {nullptr, "client-OutputError"},
  };
  for (const Case& c : cases) {
    WireVars proto;
    // A null level sends an empty protocol, so no client variable reaches the server.
    if (c.level) proto.emplace_back("client", c.level);
    WireOutcome o = Run("user-nosuch", CallerVars(), {}, proto);
    ASSERT_EQ(o.messages.size(), 1u) << (c.level ? c.level : "none");
    EXPECT_EQ(o.messages[0].func, c.func) << (c.level ? c.level : "none");
    EXPECT_TRUE(o.released);
  }
  // The old text form holds the expanded message.
  WireOutcome old = Run("user-nosuch", CallerVars(), {}, {});
  EXPECT_EQ(old.messages[0].Text(), "Unknown command.  Try 'kx help' for info.\n");
  // Below level 54, output (info) goes as plain text lines.
  WireOutcome info = Run("user-info", CallerVars(), {}, {{"client", "53"}});
  ASSERT_FALSE(info.messages.empty());
  EXPECT_EQ(info.messages[0].func, "client-OutputInfo");
  EXPECT_EQ(info.messages[0].Text(), "User name: tester");
  EXPECT_EQ(info.messages[0].Get("level"), nullptr);
}

TEST_F(ServerDispatch, InfoReportsServerAndCaller) {
  // The host variable is reported back as Client host.
  WireVars v = CallerVars();
  v.emplace_back("host", "tester-host");
  WireOutcome o = Run("user-info", v);
  EXPECT_TRUE(o.released);
  std::string text = o.AllText();
  EXPECT_NE(text.find("User name: tester\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Client name: tester-ws\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Client host: tester-host\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Server address: 127.0.0.1:" + std::to_string(server.Port()) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Server root: " + server.Root() + "\n"), std::string::npos) << text;
  // The version string is matched in full.
  EXPECT_NE(text.find("Server version: KXD/SOLARIS8SPARC/2006.2/113956 (2007/01/09)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Server date: 20"), std::string::npos) << text;
}

TEST_F(ServerDispatch, TrackingReportFollowsTheCommand) {
  // An empty track value still turns the report on; it comes as the last message, a
  // client-OutputText starting with the lapse line.
  WireOutcome o = Run("user-info", CallerVars(), {}, {{"client", "60"}, {"track", ""}});
  ASSERT_FALSE(o.messages.empty());
  const WireMsg& last = o.messages.back();
  EXPECT_EQ(last.func, "client-OutputText");
  std::string report = last.Text();
  EXPECT_EQ(report.rfind("--- lapse ", 0), 0u) << report;
  EXPECT_NE(report.find("\n--- usage "), std::string::npos) << report;
  EXPECT_NE(report.find("\n--- rpc msgs/size in+out "), std::string::npos) << report;

  // A command that reads a table gets that table's lines.
  WireOutcome db = Run("user-counters", CallerVars(), {}, {{"client", "60"}, {"track", "1"}});
  ASSERT_FALSE(db.messages.empty());
  EXPECT_NE(db.messages.back().Text().find("--- db.counters\n---   "), std::string::npos)
      << db.messages.back().Text();

  // Level 5 thresholds are far above what info needs: no report.
  WireOutcome quiet = Run("user-info", CallerVars(), {}, {{"client", "60"}, {"track", "5"}});
  for (const WireMsg& m : quiet.messages) EXPECT_NE(m.func, "client-OutputText");
}

TEST_F(ServerDispatch, CommandStartLineAtServerDebugLevelOne) {
  // At level 0 nothing is logged for a command.
  Run("user-have", CallerVars(), {"//depot/a"});
  EXPECT_EQ(server.ServerLog().find("'user-have"), std::string::npos) << server.ServerLog();

  // -v and KXDEBUG (applied after -v, overriding it name by name).
  struct Way {
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    bool completedLine;  // level 2 also logs the end of every command
  };
  // The second way starts with server=0 on the command line and gets level 1 from KXDEBUG, which
  // overrides -v name by name.
  const Way ways[] = {{{"-v", "server=1"}, {}, false},
                      {{"-v", "server=0"}, {{"KXDEBUG", "rpc=0 server=1"}}, false},
                      {{"-v", "server=2"}, {}, true}};
  for (const Way& w : ways) {
    ASSERT_TRUE(server.Start(w.flags, w.env)) << server.StartError();
    // The 600-byte middle argument exercises the cut to 170 bytes: 83 bytes, "...", 83 bytes.
    std::vector<std::string> args = {"//depot/a", std::string(600, 'x'), "//depot/last"};
    WireOutcome o = Run("user-have", CallerVars(), args,
                        {{"client", "60"}, {"app", "wiretest"}, {"api", "61"}});
    EXPECT_TRUE(o.released);
    std::string log = server.ServerLog();
    // The long middle argument is cut to 170 bytes: 83 + "..." + 83.
    EXPECT_NE(log.find(" tester@tester-ws 127.0.0.1:"), std::string::npos) << log;
    // The start line names app and api as [wiretest/v61] followed by the quoted command and its
    // arguments.
    std::string tail = "[wiretest/v61] 'user-have //depot/a " + std::string(83, 'x') + "..." +
                       std::string(83, 'x') + " //depot/last'\n";
    EXPECT_NE(log.find(tail), std::string::npos) << log;
    // Only the server=2 start logs a completed line, which is followed by a cpu figure in ms.
    size_t done = log.find(" completed ");
    EXPECT_EQ(done != std::string::npos, w.completedLine) << log;
    if (done != std::string::npos) {
      EXPECT_NE(log.find("ms cpu\n", done), std::string::npos) << log;
    }
  }
}

// With -a, user-groups goes to the auth server and is logged only there, while user-changes is run
// and logged only by this server.
TEST_F(ServerDispatch, AuthServerServesForwardedCommands) {
  KxdServer auth;
  ASSERT_TRUE(auth.Start({"-v", "server=1"})) << auth.StartError();
  ASSERT_TRUE(server.Start({"-a", auth.PortText(), "-v", "server=1"})) << server.StartError();

  WireOutcome fwd = Run("user-groups", CallerVars(), {}, {{"client", "60"}, {"app", "wiretest"}});
  EXPECT_TRUE(fwd.released);
  WireOutcome local = Run("user-changes", CallerVars(), {}, {{"client", "60"}});
  EXPECT_TRUE(local.released);

  std::string authLog = auth.ServerLog();
  std::string ownLog = server.ServerLog();
  // The authentication server saw the client through this server.
  EXPECT_NE(authLog.find("tester@tester-ws proxy-127.0.0.1:"), std::string::npos) << authLog;
  EXPECT_NE(authLog.find("'user-groups'"), std::string::npos) << authLog;
  EXPECT_EQ(ownLog.find("'user-groups'"), std::string::npos) << ownLog;
  EXPECT_NE(ownLog.find("'user-changes'"), std::string::npos) << ownLog;
  EXPECT_EQ(authLog.find("'user-changes'"), std::string::npos) << authLog;
}

TEST_F(ServerDispatch, UnreachableAuthServerIsReported) {
  // The -a address points to port 1 on loopback; user-login then ends with this single failure
  // text and the connection is still released.
  ASSERT_TRUE(server.Start({"-a", "127.0.0.1:1"})) << server.StartError();
  WireOutcome o = Run("user-login", CallerVars());
  EXPECT_TRUE(o.released);
  EXPECT_EQ(o.AllText(), "Remote authorization server access failed.\n");
}

// Any client may claim an address with "ipaddr" (a proxy's client's): the
// claim is what protections see, and the log also names where the
// connection really came from.
TEST_F(ServerDispatch, ClaimedAddressIsLoggedWithTheRealOne) {
  // Debug level 1 is needed for the connection line to be logged at all.
  ASSERT_TRUE(server.Start({"-v", "server=1"})) << server.StartError();
  WireOutcome o = Run("user-have", CallerVars(), {"//depot/a"},
                      {{"client", "60"}, {"api", "60"}, {"ipaddr", "10.9.9.9"}});
  EXPECT_TRUE(o.released);
  std::string log = server.ServerLog();
  // The log shows the claimed address with the proxy- prefix and, in parentheses, the real
  // loopback peer.
  EXPECT_NE(log.find("proxy-10.9.9.9 (connected from 127.0.0.1:"), std::string::npos)
      << log << o.AllText();
}

}  // namespace
