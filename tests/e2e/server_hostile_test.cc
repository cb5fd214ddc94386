// A hostile peer against the real kxd, with raw protocol messages: it may
// neither stop the server nor use it beyond what its own command allows,
// and every wait and size a peer drives is bounded.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "harness.h"
#include "processes.h"
#include "common/server_wire.h"

namespace {

// The resident memory of a process in KiB.
long RssKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

class ServerHostile : public KxdTest {
 protected:
  WireOutcome Run(const std::string& func, const WireVars& vars,
                  const std::vector<std::string>& args = {}) {
    WireClient c;
    EXPECT_TRUE(c.ConnectTcp(server.Port()));
    return c.Command(func, vars, args);
  }
};

// "exit" and "echo" are the client's control functions: to the server they
// are unknown, so a peer can neither end the process serving it nor write
// to the server's standard output.
TEST_F(ServerHostile, ClientControlFunctionsAreUnknownToTheServer) {
  for (const char* func : {"exit", "echo"}) {
    SCOPED_TRACE(func);
    WireOutcome o = Run(func, {{"arg", "written by a peer"}});
    ASSERT_TRUE(o.released) << o.AllText();
    EXPECT_NE(o.AllText().find("Unknown command."), std::string::npos) << o.AllText();
  }
  // A single-threaded server serves the next client after an "exit".
  ASSERT_TRUE(server.Start({"-f"})) << server.StartError();
  EXPECT_TRUE(Run("exit", {}).released);
  KxResult r = Kx({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(KxdServer::ReadFile(server.Dir() + "/kxd.stderr").find("written by a peer"),
            std::string::npos);
}

// Arguments and caller names become records (counters, descriptions, file
// names, workspace names): one with a NUL byte is refused before the
// command runs, and nothing is stored.
TEST_F(ServerHostile, ArgumentsWithANulByteAreRefused) {
  const std::string nul("a\0b", 3);
  WireVars withNulUser = CallerVars();
  for (auto& [n, v] : withNulUser)
    if (n == "user") v = "tester" + nul;
  const struct {
    const char* func;
    WireVars vars;
    std::vector<std::string> args;
  } cases[] = {
      {"user-counter", CallerVars(), {"count" + nul, "5"}},
      {"user-counter", CallerVars(), {"count", "5" + nul}},
      {"user-change", CallerVars(), {"-d", "desc" + nul}},
      {"user-add", CallerVars(), {"/tmp/f" + nul}},
      {"user-info", withNulUser, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.func);
    WireOutcome o = Run(c.func, c.vars, c.args);
    ASSERT_TRUE(o.released) << o.AllText();
    EXPECT_NE(o.AllText().find("may not hold a NUL byte"), std::string::npos) << o.AllText();
  }
  KxResult r = Kx({"counters"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("count"), std::string::npos) << r.out;
  KxResult dump = KxdServer::Run({KxdServer::KxdPath(), "-r", server.Root(), "-jd", "-"}, "", {},
                                 "", 30);
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out.find(std::string("\0", 1)), std::string::npos);

  // What a client says of itself (its program name) is cut at a NUL: the
  // monitor row of an idle connection that sent one stays readable.
  ASSERT_EQ(Kx({"counter", "-f", "monitor", "2"}).status, 0);
  WireClient idle;
  ASSERT_TRUE(idle.ConnectTcp(server.Port()));
  WireVars vars = CallerVars();
  vars.push_back({"prog", "ev" + nul + "il"});
  ASSERT_TRUE(idle.Command("user-counters", vars).released);
  r = Kx({"monitor", "show", "-a", "-l"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("IDLE"), std::string::npos) << r.out;
  EXPECT_EQ(Kx({"monitor", "clear", "all"}).status, 0);
}

// A form with a NUL byte is refused: saved, it would break every listing
// and dump of its table from then on.
TEST_F(ServerHostile, FormsWithANulByteAreRefused) {
  std::string form = "Client:\tws1\nRoot:\t/ws\nView:\n\t//depot/... //ws1/...\n";
  std::string bad = form;
  bad.insert(bad.find("/ws\n") + 3, std::string("\0evil", 5));
  KxResult r = Kx({"-c", "ws1", "client", "-i"}, bad);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("A form may not hold a NUL byte."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error detected at line 2."), std::string::npos) << r.err;
  r = Kx({"clients"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("ws1"), std::string::npos) << r.out;
  KxResult dump = KxdServer::Run({KxdServer::KxdPath(), "-r", server.Root(), "-jd", "-"}, "", {},
                                 "", 30);
  EXPECT_EQ(dump.status, 0) << dump.err;
  // The form without it is saved.
  r = Kx({"-c", "ws1", "client", "-i"}, form);
  EXPECT_EQ(r.status, 0) << r.err;
}

// A depot's Map is an archive location under the root: "..", and absolute
// locations unless the administrator allows them, are refused.
TEST_F(ServerHostile, DepotMapsStayUnderTheRoot) {
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "absolute allowed" : "default");
    if (allowed) {
      ASSERT_TRUE(server.Start({}, {{"KXLIMITS", "absolutemaps=1"}})) << server.StartError();
    }
    std::string form = Kx({"depot", "-o", allowed ? "d3" : "d2"}).out;
    std::string name = allowed ? "d3/..." : "d2/...";
    ASSERT_NE(form.find("Map:\t" + name), std::string::npos) << form;
    auto with = [&](const std::string& map) {
      std::string f = form;
      f = ReplaceFirst(f, "Map:\t" + name, "Map:\t" + map);
      return Kx({"depot", "-i"}, f);
    };
    for (const char* map : {"../../etc/...", "d2/../../x/..."}) {
      KxResult r = with(map);
      EXPECT_NE(r.status, 0) << map;
      EXPECT_NE(r.err.find("must be a location under the server root"), std::string::npos) << r.err;
    }
    KxResult abs = with(server.Dir() + "/abs/...");
    EXPECT_EQ(abs.status == 0, allowed) << abs.out << abs.err;
    if (allowed) {
      // Where it is allowed, the depot's archives live there.
      ASSERT_TRUE(server.MakeWorkspace({}, "", {.view = {"//d3/... //tester-ws/d3/..."}}));
      Write("d3/b.txt", "kept outside\n");
      KxResult add = Kx({"add", "d3/b.txt"});
      ASSERT_EQ(add.status, 0) << add.err;
      KxResult sub = Kx({"submit", "-d", "absolute"});
      ASSERT_EQ(sub.status, 0) << sub.err;
      EXPECT_EQ(Kx({"print", "-q", "//d3/b.txt"}).out, "kept outside\n");
      EXPECT_FALSE(KxdServer::ReadFile(server.Dir() + "/abs/b.txt,v").empty());
    }
    KxResult sub = with(allowed ? "d3/sub/..." : "d2/sub/...");
    EXPECT_EQ(sub.status, 0) << sub.err;
  }
  // A remote depot's Map is a depot path of the other server: no archive
  // location here, and no '..' in it either.
  std::string form = Kx({"depot", "-o", "rd"}).out;
  ASSERT_NE(form.find("Type:\tlocal"), std::string::npos) << form;
  form = ReplaceFirst(form, "Type:\tlocal", "Type:\tremote");
  const struct {
    const char* map;
    bool saved;
  } remote[] = {{"//depot/pub/...", true}, {"rd/...", false}, {"//depot/../x/...", false},
                {"///etc/...", false}};
  for (const auto& c : remote) {
    std::string f = form;
    f = ReplaceFirst(f, "Map:\trd/...", std::string("Map:\t") + c.map);
    KxResult r = Kx({"depot", "-i"}, f);
    EXPECT_EQ(r.status == 0, c.saved) << c.map << r.out << r.err;
    if (!c.saved) {
      EXPECT_NE(r.err.find("must be a depot path of the other server"), std::string::npos) << r.err;
    }
  }
}

// A flood of bad commands on one connection writes a few log entries and
// one summary, not one entry each.
TEST_F(ServerHostile, ErrorFloodIsSummarisedInTheLog) {
  WireClient c;
  pid_t child = ConnectToOwnChild(server.Pid(), server.Port(), &c);
  ASSERT_GT(child, 0);
  c.Send("protocol", {{"client", "60"}, {"api", "60"}});
  for (int i = 0; i < 50; i++) c.Send("user-counters", {});  // no caller variables
  c.Send("release", {});
  EXPECT_TRUE(c.ClosedWithin(300000));
  // The child writes the summary before it exits: once it is gone the log
  // is complete, however long a loaded machine took.
  ASSERT_TRUE(WaitLong([&] { return ProcessDead(child); }));
  std::string log = server.ServerLog();
  ASSERT_NE(log.find("more errors of the connection"), std::string::npos) << log;
  size_t entries = 0;
  for (size_t p = log.find("Required parameter"); p != std::string::npos;
       p = log.find("Required parameter", p + 1))
    entries++;
  EXPECT_LE(entries, 5u) << log;
  EXPECT_NE(log.find(std::to_string(50 - entries) + " more errors of the connection from "),
            std::string::npos)
      << log;
}

// Through a forwarding server (-a), a command of the authentication
// server that calls back into the client gets its answer: every message
// is passed on as it arrives.  Each relayed wait is bounded.
TEST_F(ServerHostile, ForwardedCommandsThatAskTheClientComplete) {
  KxdServer auth;
  ASSERT_TRUE(auth.Start()) << auth.StartError();
  ASSERT_TRUE(server.Start({"-a", auth.PortText()}, {{"KXLIMITS", "idle=5"}}))
      << server.StartError();
  std::string form = Kx({"user", "-o", "newbie"}).out;
  ASSERT_NE(form.find("User:\tnewbie"), std::string::npos) << form;
  KxResult in = Kx({"-u", "newbie", "user", "-i"}, form);
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_NE(in.out.find("User newbie "), std::string::npos) << in.out << in.err;
  KxResult edit = Kx({"-u", "newbie", "user"}, "", {{"KXEDITOR", "true"}});
  EXPECT_EQ(edit.status, 0) << edit.err;
  EXPECT_NE((edit.out + edit.err).find("newbie"), std::string::npos) << edit.out << edit.err;
  // The user went to the authentication server.
  EXPECT_NE(auth.Kx({"users"}).out.find("newbie"), std::string::npos);
  // No child is left waiting.
  EXPECT_TRUE(WaitFor([&] { return ChildrenOf(server.Pid()).empty(); }));
}

// A connection's tracking report covers its own work: info reads the
// workspace table and the security level (db.counters) only, not the
// tables the server read at start-up.
TEST_F(ServerHostile, TrackingCoversTheConnectionsOwnWork) {
  for (int i = 0; i < 2; i++) {
    WireOutcome o = Run("user-info", CallerVars(), {});
    WireClient c;
    ASSERT_TRUE(c.ConnectTcp(server.Port()));
    o = c.Command("user-info", CallerVars(), {}, {{"client", "60"}, {"track", "1"}});
    ASSERT_FALSE(o.messages.empty());
    std::string report = o.messages.back().Text();
    EXPECT_NE(report.find("--- db.domain"), std::string::npos) << report;
    for (const char* table : {"db.user", "db.depot", "db.rev"})
      EXPECT_EQ(report.find(std::string("--- ") + table + "\n"), std::string::npos) << report;
  }
}

// The file call-backs of open and submit sent by a client on its own.
// With no command of the connection running they are not served
// ("Illegal command usage.").  While an add or a submit runs, an index it
// did not hand out is refused by the command ("Call-back refused: ...")
// and a handle it did not hand out by the dispatcher; the command ends.
// Names the client adds (paths, depot files, archive files) are never
// taken: the server keeps its own list.  Nothing is written: no opened
// file, no revision, no archive file, nothing outside the root.
TEST_F(ServerHostile, ForgedFileCallBacksWriteNothing) {
  const std::string refused = "Call-back refused: it does not belong to a running command of "
                              "this connection.";
  const std::string illegal = "Illegal command usage.  Try 'kx help' for info.";
  ASSERT_TRUE(server.MakeWorkspace());
  const std::string ws = server.Workspace(), outside = server.Dir() + "/outside";
  Write("a.txt", "a\n");
  Write("b.txt", "b\n");
  Write("s.txt", "to submit\n");
  // Full copies: a transfer writes its archive file as it goes.
  ASSERT_EQ(Kx({"add", "-t", "binary+F", "s.txt"}).status, 0);
  std::string form = Kx({"change", "-o"}).out;
  form = ReplaceFirst(form, "<enter description here>", "pending");
  ASSERT_EQ(Kx({"change", "-i"}, form).status, 0);  // change 1 holds s.txt
  WireVars caller = CallerVars();
  for (auto& [n, v] : caller)
    if (n == "cwd") v = ws;
  auto with = [&](const WireVars& extra) {
    WireVars v = caller;
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  const WireVars names = {{"path", outside},           {"clientFile", outside},
                          {"depotFile", "//depot/x"},  {"lbrFile", outside},
                          {"lbrRev", "1.1"},           {"data", "forged\n"}};
  auto forged = [&](WireVars v) {
    v.insert(v.end(), names.begin(), names.end());
    return with(v);
  };

  // No command running.
  const struct {
    const char* func;
    WireVars vars;
  } alone[] = {
      {"dm-OpenFile", {{"handle", "open"}, {"openIndex", "0"}, {"type", "text"}}},
      {"dm-OpenFile", {{"handle", "open"}, {"openDone", "1"}}},
      {"dm-LbrOpen", {{"handle", "submit/0"}, {"submitIndex", "0"}}},
      {"lbr-WriteFile", {{"handle", "submit/0"}}},
      {"dm-SubmitFile", {{"handle", "submit/0"}, {"submitIndex", "0"}}},
  };
  for (const auto& c : alone) {
    SCOPED_TRACE(c.func);
    WireOutcome o = Run(c.func, forged(c.vars));
    ASSERT_TRUE(o.released) << o.AllText();
    EXPECT_EQ(o.AllText(), illegal + "\n");
  }

  // While an add of a.txt runs: the client is asked to check file 0.
  const struct {
    const char* name;
    WireVars vars;
    std::string text;
  } inAdd[] = {
      {"index past the end", {{"handle", "open"}, {"openIndex", "1"}}, refused},
      {"negative index", {{"handle", "open"}, {"openIndex", "-1"}}, refused},
      {"no index", {{"handle", "open"}}, refused},
      {"a handle not handed out", {{"handle", "submit/0"}, {"openIndex", "0"}}, illegal},
  };
  for (const auto& c : inAdd) {
    SCOPED_TRACE(c.name);
    WireClient w;
    ASSERT_TRUE(w.Handshake(server.Port()));
    w.Send("user-add", caller, {ws + "/a.txt"});
    WireMsg m;
    ASSERT_TRUE(w.Until("client-CheckFile", &m));
    ASSERT_NE(m.Get("openIndex"), nullptr);
    EXPECT_EQ(*m.Get("openIndex"), "0");
    w.Send("dm-OpenFile", forged(c.vars));
    WireOutcome o = w.Collect();
    ASSERT_TRUE(o.released);
    EXPECT_NE(o.AllText().find(c.text), std::string::npos) << o.AllText();
    EXPECT_EQ(o.AllText().find("opened for add"), std::string::npos) << o.AllText();
  }
  // The right index with another file's names: the command's own file is
  // the one opened.
  {
    WireClient w;
    ASSERT_TRUE(w.Handshake(server.Port()));
    w.Send("user-add", caller, {ws + "/b.txt"});
    WireMsg m;
    ASSERT_TRUE(w.Until("client-CheckFile", &m));
    w.Send("dm-OpenFile", forged({{"handle", "open"}, {"openIndex", "0"}, {"type", "text"}}));
    w.Send("dm-OpenFile", with({{"handle", "open"}, {"openDone", "1"}}));
    WireOutcome o = w.Collect();
    ASSERT_TRUE(o.released);
    EXPECT_NE(o.AllText().find("//depot/b.txt#1 - opened for add\n"), std::string::npos)
        << o.AllText();
    EXPECT_EQ(o.AllText().find("//depot/x"), std::string::npos) << o.AllText();
  }
  EXPECT_EQ(Kx({"opened"}).out,
            "//depot/b.txt#1 - add default change (text)\n"
            "//depot/s.txt#1 - add change 1 (ubinary)\n");

  // While a submit of change 1 runs: the client is asked to send file 0.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, WireVars>> calls;
    std::string text;
  } inSubmit[] = {
      {"open past the end", {{"dm-LbrOpen", {{"handle", "submit/0"}, {"submitIndex", "1"}}}}, refused},
      {"open with no index", {{"dm-LbrOpen", {{"handle", "submit/0"}}}}, refused},
      {"confirm before the open",
       {{"dm-SubmitFile", {{"handle", "submit/0"}, {"submitIndex", "0"}}}}, refused},
      {"write to a handle not handed out", {{"lbr-WriteFile", {{"handle", "submit/1"}}}}, illegal},
      {"confirm past the end",
       {{"dm-LbrOpen", {{"handle", "submit/0"}, {"submitIndex", "0"}}},
        {"lbr-WriteFile", {{"handle", "submit/0"}}},
        {"dm-SubmitFile", {{"handle", "submit/0"}, {"submitIndex", "7"}}}},
       refused},
  };
  for (const auto& c : inSubmit) {
    SCOPED_TRACE(c.name);
    WireClient w;
    ASSERT_TRUE(w.Handshake(server.Port()));
    w.Send("user-submit", caller, {"-c", "1"});
    WireMsg m;
    ASSERT_TRUE(w.Until("client-SendFile", &m));
    ASSERT_NE(m.Get("handle"), nullptr);
    EXPECT_EQ(*m.Get("handle"), "submit/0");
    for (const auto& [func, vars] : c.calls) w.Send(func, forged(vars));
    WireOutcome o = w.Collect();
    ASSERT_TRUE(o.released);
    EXPECT_NE(o.AllText().find(c.text), std::string::npos) << o.AllText();
    EXPECT_EQ(o.AllText().find("submitted"), std::string::npos) << o.AllText();
    w.Close();
  }
  // Nothing was written: no revision, no archive (nor a temporary one)
  // once the connections are gone, nothing outside the root; change 1 is
  // pending with its file.
  EXPECT_EQ(Kx({"files", "//..."}).err, "//... - no such file(s).\n");
  auto archives = [&] {
    std::string names;
    std::error_code ec;
    for (const auto& f : std::filesystem::recursive_directory_iterator(server.Root() + "/depot", ec))
      if (f.is_regular_file()) names += f.path().string() + "\n";
    return names;
  };
  EXPECT_TRUE(WaitFor([&] { return archives().empty(); })) << archives();
  EXPECT_FALSE(Exists(outside));
  EXPECT_NE(Kx({"changes", "-s", "pending"}).out.find("Change 1 "), std::string::npos);
  EXPECT_NE(Kx({"opened", "s.txt"}).out.find("add change 1"), std::string::npos);
  // The changelist submits as usual afterwards.
  KxResult sub = Kx({"submit", "-c", "1"});
  EXPECT_EQ(sub.status, 0) << sub.err;
  EXPECT_EQ(Kx({"print", "-q", "//depot/s.txt"}).out, "to submit\n");
}

// A port number is 0 to 65535, digits only: never cut down to another port.
TEST(ServerStartUp, PortNumberIsChecked) {
  KxdServer dir;
  for (const char* port : {"127.0.0.1:99999", "127.0.0.1:16x6", "65536", "1234567"}) {
    SCOPED_TRACE(port);
    KxResult r = KxdServer::Run({KxdServer::KxdPath(), "-r", dir.Root(), "-p", port}, "", {}, "",
                                10);
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.out + r.err).find("not a port number (0 to 65535)."), std::string::npos)
        << r.out << r.err;
  }
}

// Every wait a peer drives is bounded: the first message, the time
// between commands, and the wait for the peer to close after release.
// The one that cuts a connection off says so in the log.
TEST_F(ServerHostile, WaitsOnThePeerAreBounded) {
  ASSERT_TRUE(server.Start({}, {{"KXLIMITS", "handshake=1 idle=1 closewait=1"}}))
      << server.StartError();
  struct Case {
    const char* name;
    bool protocol, command, release;
  } cases[] = {
      {"no handshake", false, false, false},
      {"idle before a command", true, false, false},
      {"idle after a command", true, true, false},
      {"open after release", true, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WireClient c;
    ASSERT_TRUE(c.ConnectTcp(server.Port()));
    WireMsg proto;
    ASSERT_TRUE(c.ReadProtocol(&proto));
    if (k.protocol) c.Send("protocol", {{"client", "60"}, {"api", "60"}});
    if (k.command) {
      c.Send("user-info", CallerVars());
      WireOutcome o;
      WireMsg m;
      while (c.Receive(&m) && m.func != "release") {
      }
      ASSERT_EQ(m.func, "release");
    }
    if (k.release) c.Send("release", {});
    EXPECT_TRUE(c.ClosedWithin(5000));
  }
  std::string log = server.ServerLog();
  EXPECT_NE(log.find("Nothing received from the peer for 1 seconds; connection closed."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("cut: it stayed open 1 seconds after the last reply."), std::string::npos)
      << log;
  // A running command is not cut off while the client takes its time (a
  // form in an editor for two seconds).
  KxResult r = Kx({"client"}, "", {{"KXEDITOR", "sleep 2; touch"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Nothing received"), std::string::npos) << r.err;
}

// A send waits at most sendwait for a client that takes none of it: one
// that stops reading in the middle of a large print is cut off (its
// process ends, the log says why) while others are served; one that reads
// slowly but steadily is served to the end.
TEST_F(ServerHostile, SendsToAPeerThatTakesNothingAreBounded) {
  ASSERT_TRUE(server.Start({}, {{"KXLIMITS", "sendwait=1"}})) << server.StartError();
  ASSERT_TRUE(server.MakeWorkspace());
  std::string big;
  for (int i = 0; big.size() < (3u << 20); i++) big += "line " + std::to_string(i) + " of many\n";
  server.Write("big.txt", big);
  server.Write("mid.txt", big.substr(0, 1280 << 10));
  server.Write("small.txt", "small\n");
  ASSERT_EQ(Kx({"add", "big.txt", "mid.txt", "small.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "files"}).status, 0);

  WireClient stalled;
  ASSERT_TRUE(stalled.ConnectTcp(server.Port(), 4096));
  ASSERT_TRUE(stalled.Greet());
  auto start = std::chrono::steady_clock::now();
  stalled.Send("user-print", CallerVars(), {"//depot/big.txt"});
  EXPECT_EQ(Kx({"print", "-q", "//depot/small.txt"}).out, "small\n");
  EXPECT_TRUE(WaitFor([&] { return ChildrenOf(server.Pid()).empty(); }));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(secs, 4.0);
  EXPECT_TRUE(stalled.ClosedWithin(2000));
  std::string log = server.ServerLog();
  EXPECT_NE(log.find("The peer took nothing for 1 seconds; connection closed."), std::string::npos)
      << log;
  KxResult edit = Kx({"edit", "small.txt"});  // no lock is left held
  EXPECT_EQ(edit.status, 0) << edit.err;

  // 4 KiB reads 2 ms apart: the print takes a few times the limit.
  WireClient slow;
  ASSERT_TRUE(slow.ConnectTcp(server.Port(), 4096));
  slow.Throttle(4096, 2);
  start = std::chrono::steady_clock::now();
  WireOutcome o = slow.Command("user-print", CallerVars(), {"//depot/mid.txt"});
  secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(o.released);
  std::string got;
  for (const WireMsg& m : o.messages)
    if (const std::string* d = m.Get("data")) got += *d;
  std::string mid = big.substr(0, 1280 << 10);
  ASSERT_GE(got.size(), mid.size());
  EXPECT_TRUE(got.compare(got.size() - mid.size(), mid.size(), mid) == 0);
  EXPECT_GT(secs, 2.0);
}

// Raw deflate of bytes in one full flush, as a peer that switched on
// compression sends them.
std::string Deflated(const std::string& bytes) {
  std::string out(bytes.size() + 1024, '\0');
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  z.next_in = (Bytef*)bytes.data();
  z.avail_in = (uInt)bytes.size();
  z.next_out = (Bytef*)out.data();
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FULL_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// A message body over the limit ends the connection before it is read,
// also when it would come out of a small compressed stream.
TEST_F(ServerHostile, MessagesOverTheLimitEndTheConnection) {
  ASSERT_TRUE(server.Start({}, {{"KXLIMITS", "maxmessage=100000"}})) << server.StartError();
  std::string big = WireClient::Body({{"x", std::string(1 << 20, 'a')}}, "protocol");
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    WireClient c;
    ASSERT_TRUE(c.ConnectTcp(server.Port()));
    WireMsg m;
    ASSERT_TRUE(c.ReadProtocol(&m));
    if (!compressed) {
      c.SendRaw(WireClient::Frame(big));
    } else {
      c.Send("compress1", {});
      ASSERT_TRUE(c.Receive(&m));
      ASSERT_EQ(m.func, "compress2");
      // Raw deflate of one 1 MiB frame: a few kilobytes on the wire.
      std::string out = Deflated(WireClient::Frame(big));
      ASSERT_FALSE(out.empty());
      ASSERT_LT(out.size(), 100000u);
      c.SendRaw(out);
    }
    EXPECT_TRUE(c.ClosedWithin(5000)) << server.ServerLog();
  }
  std::string log = server.ServerLog();
  EXPECT_NE(log.find("Message of " + std::to_string(big.size()) +
                     " bytes is over the limit of 100000 bytes"),
            std::string::npos)
      << log;
  // Messages within the limit are served.
  KxResult r = Kx({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
}


// What a message costs in memory is bounded by its number of variables
// too: one of more than the default million (tiny arguments, a few bytes
// each on the wire, or a few kilobytes compressed) ends the connection
// before anything is held for them, and the server goes on serving; a
// command of 10,000 arguments and a file's content pass.
TEST_F(ServerHostile, MessagesOfTooManyVariablesEndTheConnection) {
  std::vector<std::string> tiny(1000001, "a");
  std::string frame = WireClient::Frame(WireClient::Body({}, "user-info", tiny));
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    WireClient c;
    ASSERT_TRUE(c.ConnectTcp(server.Port()));
    WireMsg m;
    ASSERT_TRUE(c.ReadProtocol(&m));
    if (compressed) {
      c.Send("compress1", {});
      ASSERT_TRUE(c.Receive(&m));
      ASSERT_EQ(m.func, "compress2");
      std::string out = Deflated(frame);
      ASSERT_LT(out.size(), 100000u);
      c.SendRaw(out);
    } else {
      c.SendRaw(frame);
    }
    EXPECT_TRUE(c.ClosedWithin(10000)) << server.ServerLog();
  }
  // Logged once for each (by the child, after it closed).
  const std::string refusal =
      "Message of 1000002 variables is over the limit of 1000000 variables; connection closed.";
  auto logged = [&] {
    std::string log = server.ServerLog();
    size_t at = log.find(refusal);
    return at != std::string::npos && log.find(refusal, at + 1) != std::string::npos;
  };
  EXPECT_TRUE(WaitFor(logged)) << server.ServerLog();

  std::vector<std::string> paths;
  for (int i = 0; i < 10000; i++) paths.push_back("//depot/no/f" + std::to_string(i));
  WireOutcome o = Run("user-files", CallerVars(), paths);
  ASSERT_TRUE(o.released) << o.AllText().substr(0, 2000);
  EXPECT_NE(o.AllText().find("//depot/no/f9999 - no|No] such file(s)."), std::string::npos)
      << o.AllText().substr(0, 1000);
  std::string content;
  for (int i = 0; content.size() < 4u << 20; i++) content += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(MakeWorkspace());
  Write("big.txt", content);
  KxResult r = Kx({"add", "big.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Kx({"submit", "-d", "big"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Kx({"print", "-q", "//depot/big.txt"}).out, content);
}

// Until one of its commands has passed authentication and the rights
// check, a connection's messages are bounded lower (16 MiB by default)
// than afterwards (maxmessage).
// A command any caller may run (users: relaxed) proves nobody: after it
// the lower bound still holds.
TEST_F(ServerHostile, ARelaxedCommandDoesNotLiftTheLowerBound) {
  signal(SIGPIPE, SIG_IGN);
  std::string big = WireClient::Frame(
      WireClient::Body({{"x", std::string((16 << 20) + 1, 'a')}}, "protocol"));
  WireClient c;
  ASSERT_TRUE(c.ConnectTcp(server.Port()));
  WireMsg m;
  ASSERT_TRUE(c.ReadProtocol(&m));
  c.Send("protocol", {{"client", "60"}, {"api", "60"}});
  c.Send("user-users", CallerVars());
  while (c.Receive(&m) && m.func != "release") {
  }
  ASSERT_EQ(m.func, "release");
  c.SendRaw(big);
  EXPECT_TRUE(c.ClosedWithin(10000)) << server.ServerLog();
}

TEST_F(ServerHostile, MessagesBeforeAuthenticationAreBoundedLower) {
  signal(SIGPIPE, SIG_IGN);  // a write to a refused connection fails, not the test
  std::string big = WireClient::Frame(
      WireClient::Body({{"x", std::string((16 << 20) + 1, 'a')}}, "protocol"));
  for (bool commandFirst : {false, true}) {
    SCOPED_TRACE(commandFirst ? "after a command" : "before any command");
    WireClient c;
    ASSERT_TRUE(c.ConnectTcp(server.Port()));
    WireMsg m;
    ASSERT_TRUE(c.ReadProtocol(&m));
    if (commandFirst) {
      // A command that passes (not answering its release, which would end
      // the connection).
      c.Send("protocol", {{"client", "60"}, {"api", "60"}});
      c.Send("user-counters", CallerVars());
      while (c.Receive(&m) && m.func != "release") {
      }
      ASSERT_EQ(m.func, "release");
    }
    if (commandFirst) {
      c.SendRaw(big);
      WireOutcome o = c.Command("user-info", CallerVars());
      EXPECT_TRUE(o.released) << server.ServerLog();
    } else {
      // Compressed: the server stops reading at the header, and what it
      // leaves unread must not be more than the socket takes.
      c.Send("compress1", {});
      ASSERT_TRUE(c.Receive(&m));
      ASSERT_EQ(m.func, "compress2");
      std::string out = Deflated(big);
      ASSERT_LT(out.size(), 100000u);
      c.SendRaw(out);
      EXPECT_TRUE(c.ClosedWithin(10000)) << server.ServerLog();
    }
  }
  const std::string refusal = "Message of " + std::to_string(big.size() - 5) +
                              " bytes is over the limit of 16777216 bytes";
  EXPECT_TRUE(WaitFor([&] {
    std::string log = server.ServerLog();
    size_t at = log.find(refusal);
    return at != std::string::npos && log.find(refusal, at + 1) == std::string::npos;
  })) << server.ServerLog();
}

// Connections served at once are bounded (maxconnections): one over the
// bound is closed as soon as it is accepted and logged, and once a served
// one ends a new one is served.
TEST_F(ServerHostile, ConnectionsOverTheBoundAreRefused) {
  ASSERT_TRUE(server.Start({}, {{"KXLIMITS", "maxconnections=3"}})) << server.StartError();
  auto settled = [&](size_t live) {
    return WaitFor([&] {
      return ChildrenOf(server.Pid()).size() == live && ChildrenOf(server.Pid(), true).empty();
    });
  };
  ASSERT_TRUE(settled(0));
  std::vector<std::unique_ptr<WireClient>> held;
  for (int i = 0; i < 3; i++) {
    held.push_back(std::make_unique<WireClient>());
    WireMsg m;
    ASSERT_TRUE(held.back()->ConnectTcp(server.Port()));
    ASSERT_TRUE(held.back()->ReadProtocol(&m));
  }
  // The held ones are served (each has a process of its own).
  for (auto& h : held) {
    WireOutcome o = h->Command("user-info", CallerVars());
    ASSERT_TRUE(o.released) << o.AllText() << server.ServerLog();
  }
  WireClient over;
  ASSERT_TRUE(over.ConnectTcp(server.Port()));
  EXPECT_TRUE(over.ClosedWithin(5000));
  std::string log = server.ServerLog();
  EXPECT_NE(log.find("refused: 3 connections are being served, the limit maxconnections; 1 "
                     "refused in a row."),
            std::string::npos)
      << log;
  // Once one ends (and its process is reaped), a new one is served.
  held[0]->Close();
  bool served = false;
  for (int i = 0; i < 100 && !served; i++) {
    served = Kx({"info"}).status == 0;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served) << server.ServerLog();
}

// A repeated "protocol" message replaces the variables it sets: sixty
// messages with a 1 MiB variable leave one copy, not sixty.
TEST_F(ServerHostile, RepeatedProtocolMessagesReplaceTheirVariables) {
  WireClient c;
  ASSERT_TRUE(c.ConnectTcp(server.Port()));
  WireMsg m;
  ASSERT_TRUE(c.ReadProtocol(&m));
  std::string frame = WireClient::Frame(WireClient::Body({{"x", std::string(1 << 20, 'a')}}, "protocol"));
  for (int i = 0; i < 60; i++) c.SendRaw(frame);
  WireOutcome o = c.Command("user-info", CallerVars());
  ASSERT_TRUE(o.released);
  std::vector<pid_t> kids = ChildrenOf(server.Pid());
  ASSERT_EQ(kids.size(), 1u);
  long rss = RssKib(kids[0]);
  EXPECT_GT(rss, 0);
  EXPECT_LT(rss, 40 * 1024) << "KiB";
}

// When a connection's process dies without cleaning up (SIGKILL), the
// server removes the temporary files it left ("tmp.<pid>.*" in $TEMP).
TEST_F(ServerHostile, TemporaryFilesOfAKilledChildAreRemoved) {
  std::string tmp = server.Dir() + "/tmp";
  MakeDirs(tmp, 0700);
  ASSERT_TRUE(server.Start({}, {{"TEMP", tmp}})) << server.StartError();
  WireClient c;
  pid_t child = ConnectToOwnChild(server.Pid(), server.Port(), &c);
  ASSERT_GT(child, 0);
  std::string own = tmp + "/tmp." + std::to_string(child);
  std::string other = tmp + "/tmp." + std::to_string(child) + "9.1";
  for (const std::string& f : {own + ".1", own + ".42", other}) KxdServer::WriteFile(f, "upload");
  ASSERT_EQ(kill(child, SIGKILL), 0);
  EXPECT_TRUE(WaitFor([&] { return access((own + ".42").c_str(), F_OK) != 0; }));
  EXPECT_NE(access((own + ".1").c_str(), F_OK), 0);
  EXPECT_EQ(access(other.c_str(), F_OK), 0);  // another process's
}

}  // namespace
