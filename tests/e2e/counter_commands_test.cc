// The counter and counters commands against a real server: reading,
// setting, deleting, the protected names, bad names and tagged output.
#include <gtest/gtest.h>

#include "harness.h"
#include "common/server_wire.h"

namespace {

// Adds two helpers over the harness: Run talks the wire protocol to the test server directly, and
// Text turns a command's replies into the text a user would see, so the tests below can check
// exact output without the kx client.
class CounterCommands : public KxdTest {
 protected:
  // Each call opens a new TCP connection to the server's port and sends the caller's variables. A
  // failed connect is recorded as a test failure, but the command is still sent and its outcome
  // returned.
  WireOutcome Run(const std::string& func, const std::vector<std::string>& args,
                  bool tagged = false) {
    WireClient c;
    EXPECT_TRUE(c.ConnectTcp(server.Port()));
    WireVars vars = CallerVars();
    // An empty "tag" variable is what turns the replies into the client-FstatInfo messages with
    // counter and value fields checked in TaggedOutput.
    if (tagged) vars.emplace_back("tag", "");
    return c.Command(func, vars, args);
  }
  // Joins each message's text with a newline, so a single reply "0" comes back as "0\n". It also
  // expects the server to have released the connection after the command.
  std::string Text(const std::string& func, const std::vector<std::string>& args) {
    WireOutcome o = Run(func, args);
    EXPECT_TRUE(o.released) << func;
    std::string t;
    for (const auto& m : o.messages) t += m.Text() + "\n";
    return t;
  }
};

// The steps run in order against one server, so each depends on the ones before it. For example,
// the second "-d review" finds nothing to delete. "change" and "monitor" need -f to be set, but
// only "change" still refuses -d -f. A space in a name is stored as "_", and "-12abc" keeps only
// its leading number, -12.
TEST_F(CounterCommands, SetReadDeleteAndProtectedNames) {
  struct Step {
    std::vector<std::string> args;
    const char* text;
  } steps[] = {
      {{"review"}, "0\n"},
      {{"review", "100"}, "Counter review set.\n"},
      {{"review"}, "100\n"},
      {{"-d", "review"}, "Counter review deleted.\n"},
      {{"-d", "review"}, "No such counter 'review'.\n"},
      {{"change", "5"}, "Too dangerous to touch counter 'change'.\n"},
      {{"-f", "change", "5"}, "Counter change set.\n"},
      {{"change"}, "5\n"},
      {{"-d", "-f", "change"}, "Too dangerous to touch counter 'change'.\n"},
      {{"monitor", "2"}, "Too dangerous to touch counter 'monitor'.\n"},
      {{"-f", "monitor", "2"}, "Counter monitor set.\n"},
      {{"-d", "monitor"}, "Counter monitor deleted.\n"},
      {{"a b", "7"}, "Counter a_b set.\n"},
      {{"a_b"}, "7\n"},
      {{"x", "-12abc"}, "Counter x set.\n"},
      {{"x"}, "-12\n"},
  };
  // Only builds a label of the arguments for the failure message.
  for (const Step& s : steps) {
    std::string what;
    for (const auto& a : s.args) what += a + " ";
    EXPECT_EQ(Text("user-counter", s.args), s.text) << what;
  }
  // The server's own "upgrade" counter is set at the first start.
  EXPECT_EQ(Text("user-counters", {}), "a_b = 7\nchange = 5\nupgrade = 15\nx = -12\n");
}

TEST_F(CounterCommands, BadNamesAreRefused) {
  // Each name must produce exactly one reply, and a failing one; the final listing then proves
  // none of them was stored.
  for (const char* name : {"a/b", "a*", "a...b", "12", "-x", "a@b", "a#b"}) {
    WireOutcome o = Run("user-counter", {name, "1"});
    ASSERT_EQ(o.messages.size(), 1u) << name;
    const std::string* code = o.messages[0].Get("code0");
    // Each is a failure (severity in the top bits of the code).
    ASSERT_NE(code, nullptr) << name;
    // The code's top four bits hold the severity: a code of 0x30000000 shifts down to 3, which is
    // the lowest value accepted as a failure.
    EXPECT_GE((unsigned)std::stoul(*code) >> 28, 3u) << name << " " << o.messages[0].Text();
  }
  EXPECT_EQ(Text("user-counters", {}), "upgrade = 15\n");
}

TEST_F(CounterCommands, TaggedOutput) {
  Run("user-counter", {"review", "42"});
  WireOutcome one = Run("user-counter", {"review"}, true);
  ASSERT_EQ(one.messages.size(), 1u);
  EXPECT_EQ(one.messages[0].func, "client-FstatInfo");
  ASSERT_NE(one.messages[0].Get("counter"), nullptr);
  EXPECT_EQ(*one.messages[0].Get("counter"), "review");
  EXPECT_EQ(*one.messages[0].Get("value"), "42");

  Run("user-counter", {"later", "1"});
  WireOutcome all = Run("user-counters", {}, true);
  // The listing comes back in name order ("later", "review", "upgrade"), which is why the indices
  // below are fixed.
  ASSERT_EQ(all.messages.size(), 3u);  // with the server's "upgrade"
  EXPECT_EQ(*all.messages[0].Get("counter"), "later");
  EXPECT_EQ(*all.messages[1].Get("counter"), "review");
  EXPECT_EQ(*all.messages[1].Get("value"), "42");
  for (const auto& m : all.messages) EXPECT_EQ(m.func, "client-FstatInfo");
}

// The same through the real client, plain and tagged.
TEST_F(CounterCommands, ThroughTheClient) {
  KxResult r = Kx({"counter", "review", "100"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Counter review set.\n");
  r = Kx({"counter", "review"});
  EXPECT_EQ(r.out, "100\n");
  r = Kx({"counter", "-d", "review"});
  EXPECT_EQ(r.out, "Counter review deleted.\n");
  r = Kx({"counter", "-d", "review"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("No such counter 'review'."), std::string::npos) << r.out << r.err;
  r = Kx({"counter", "change", "5"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("Too dangerous to touch counter 'change'."), std::string::npos);
  EXPECT_EQ(Kx({"counter", "-f", "change", "5"}).out, "Counter change set.\n");
  // Reading a counter that was never set gives 0 but creates nothing, as the next listing shows
  // ("never" is absent, and "review" was deleted above).
  EXPECT_EQ(Kx({"counter", "never"}).out, "0\n");
  EXPECT_EQ(Kx({"counters"}).out, "change = 5\nupgrade = 15\n");
  // Wrong argument counts name the usage.
  struct Usage {
    std::vector<std::string> args;
    const char* text;
  } usages[] = {
      {{"counter"}, "Missing/wrong number of arguments.\nUsage: counter [ -df ] counter_name [ value ]"},
      {{"counter", "a", "1", "2"}, "Usage: counter [ -df ] counter_name [ value ]"},
      {{"counters", "x"}, "Unexpected arguments.\nUsage: counters"},
  };
  // Output is checked as a substring of stdout and stderr together, since the usage text may
  // appear on either.
  for (const Usage& u : usages) {
    r = Kx(u.args);
    EXPECT_NE(r.status, 0) << u.args.size();
    EXPECT_NE((r.out + r.err).find(u.text), std::string::npos) << r.out << r.err;
  }
  // Tagged output prints one "field value" line per field, and each record ends with a blank line.
  EXPECT_EQ(Kx({"-Z", "tag", "counter", "change"}).out, "counter change\nvalue 5\n\n");
  EXPECT_EQ(Kx({"-Z", "tag", "counters"}).out,
            "counter change\nvalue 5\n\ncounter upgrade\nvalue 15\n\n");
}

// A counter holds a signed 32-bit number: a value past either end is
// refused and nothing is stored; the ends themselves are kept exactly.
TEST_F(CounterCommands, ValuesThatDoNotFitAreRefused) {
  struct Case {
    const char* value;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {"2147483647", "2147483647"},   {"-2147483648", "-2147483648"},
      {"2147483648", nullptr},        {"-2147483649", nullptr},
      {"99999999999", nullptr},       {"18446744073709551617", nullptr},
      {"-99999999999999999999x", nullptr},
  };
  // Every case first deletes "big", so a refused value must leave it reading 0. For example,
  // 2147483648 is one past the top and is refused, while 2147483647 is stored exactly.
  for (const Case& c : cases) {
    Kx({"counter", "-d", "big"});  // each case starts with no counter (0)
    KxResult r = Kx({"counter", "big", c.value});
    if (c.stored) {
      EXPECT_EQ(r.out, "Counter big set.\n") << c.value << r.err;
      EXPECT_EQ(Kx({"counter", "big"}).out, std::string(c.stored) + "\n") << c.value;
    } else {
      EXPECT_EQ(r.status, 1) << c.value;
      EXPECT_EQ(r.err, "Counter value '" + std::string(c.value) +
                           "' is out of range: a counter holds a whole number from -2147483648 "
                           "to 2147483647.\n");
      EXPECT_EQ(Kx({"counter", "big"}).out, "0\n") << c.value;
    }
  }
}

// The trigger time limit bounds what the administrator's triggers may do:
// setting or deleting it needs super rights, where other counters need
// review; anyone with list rights reads it.
TEST_F(CounterCommands, TriggerTimeoutNeedsSuper) {
  // This protections table gives ann only review rights and gives tester, the default user of Kx,
  // super rights.
  ASSERT_EQ(Kx({"protect", "-i"},
               "Protections:\n\treview user ann * //...\n\tsuper user tester * //...\n")
                .status,
            0);
  std::map<std::string, std::string> ann = {{"KXUSER", "ann"}};
  const char kNoPermission[] = "You don't have permission for this operation.\n";
  KxResult r = server.Kx({"counter", "triggertimeout", "1"}, "", ann);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kNoPermission);
  // Ann's review rights are enough for an ordinary counter, so the refusal above is specific to
  // triggertimeout.
  EXPECT_EQ(server.Kx({"counter", "review", "1"}, "", ann).out, "Counter review set.\n");
  EXPECT_EQ(Kx({"counter", "triggertimeout", "7"}).out, "Counter triggertimeout set.\n");
  EXPECT_EQ(server.Kx({"counter", "triggertimeout"}, "", ann).out, "7\n");
  r = server.Kx({"counter", "-d", "triggertimeout"}, "", ann);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kNoPermission);
  EXPECT_EQ(Kx({"counter", "triggertimeout"}).out, "7\n");
  EXPECT_EQ(Kx({"counter", "-d", "triggertimeout"}).out, "Counter triggertimeout deleted.\n");
}

// On a server that ignores case, another spelling names the same counter,
// and the guards of the server's own counters hold for it too.
TEST_F(CounterCommands, ServerCountersAreGuardedInEverySpelling) {
  // Restarting with -C1 gives the case-ignoring server this test needs. The protections are then
  // set again for ann.
  ASSERT_TRUE(server.Start({"-C1"})) << server.StartError();
  ASSERT_EQ(Kx({"protect", "-i"},
               "Protections:\n\treview user ann * //...\n\tsuper user tester * //...\n")
                .status,
            0);
  std::map<std::string, std::string> ann = {{"KXUSER", "ann"}};
  // The two guards answer differently: setting is refused as too dangerous, with the spelling the
  // user typed echoed back, while deleting fails for lack of permission.
  for (const char* name : {"SECURITY", "Monitor"}) {
    SCOPED_TRACE(name);
    KxResult set = server.Kx({"counter", name, "0"}, "", ann);
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.err, "Too dangerous to touch counter '" + std::string(name) + "'.\n");
    KxResult del = server.Kx({"counter", "-d", name}, "", ann);
    EXPECT_EQ(del.status, 1);
    EXPECT_EQ(del.err, "You don't have permission for this operation.\n");
  }
}

}  // namespace
