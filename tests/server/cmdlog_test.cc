// Command log texts: argument budget, elapsed times and tracking thresholds.
#include "server/cmdlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Render(const std::vector<std::string>& in, int budget, const char* prefix = "") {
  std::vector<StrRef> args;
  for (const auto& a : in) args.emplace_back(a.c_str(), (int)a.size());
  StrBuf out(prefix);
  AppendArgsWithinBudget(&out, args.data(), (int)args.size(), budget);
  return std::string(out.Text(), out.Length());
}

TEST(CmdLog, ArgumentsWithinBudget) {
  EXPECT_EQ(Render({}, 512), "");
  EXPECT_EQ(Render({"a"}, 512), "a");
  EXPECT_EQ(Render({"a", "b", "c"}, 512), "a b c");
  // The last argument is never cut, even past the budget.
  std::string huge(2000, 'z');
  EXPECT_EQ(Render({huge}, 512), huge);

  // Budget 20, two arguments: P = 10; a 15-byte first argument becomes
  // its first 3 bytes, "..." and its last 3 bytes.
  EXPECT_EQ(Render({"abcdefghijklmno", "end"}, 20), "abc...mno end");
  // Exactly at the cap: kept whole.
  EXPECT_EQ(Render({"abcdefghij", "end"}, 20), "abcdefghij end");

  // Budget 20, five arguments: P = 5, limit = 20 - min(3, 5) = 17.
  // "aaaa bbbb cccc" is 14 bytes; "dddd" would take it to 19, so the
  // count of arguments strictly between it and the last is written.
  EXPECT_EQ(Render({"aaaa", "bbbb", "cccc", "dddd", "end"}, 20), "aaaa bbbb cccc (0) end");
  EXPECT_EQ(Render({"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff", "end"}, 20),
            "aaaa bbbb cccc (2) end");
  // The limit counts from the text already present.
  EXPECT_EQ(Render({"aaaa", "bbbb", "cccc", "dddd", "end"}, 20, "pre "),
            "pre aaaa bbbb cccc (0) end");
}

TEST(CmdLog, TrackingThresholds) {
  EXPECT_EQ(TrackThreshold(TM_LAPSE, -1), 1000000000);
  EXPECT_EQ(TrackThreshold(TM_LAPSE, 2), 60000);
  EXPECT_EQ(TrackThreshold(TM_USAGE, 3), 10000);
  EXPECT_EQ(TrackThreshold(4, 5), 10000000);
  EXPECT_EQ(TrackThreshold(11, 4), 500);
  EXPECT_EQ(TrackThreshold(TM_RPC_MB, 2), 10);
  EXPECT_EQ(TrackThreshold(3, -1), 1);
  // Levels are clamped to -1..5.
  EXPECT_EQ(TrackThreshold(TM_USAGE, 9), TrackThreshold(TM_USAGE, 5));
  EXPECT_EQ(TrackThreshold(TM_USAGE, -7), TrackThreshold(TM_USAGE, -1));
  // A measure triggers at its threshold, not below.
  EXPECT_TRUE(TrackDue(TM_LAPSE, 2, 60000));
  EXPECT_FALSE(TrackDue(TM_LAPSE, 2, 59999));
  EXPECT_FALSE(TrackDue(TM_FATALS, -1, 5));
  EXPECT_TRUE(TrackDue(TM_FATALS, 0, 1));
}

}  // namespace

namespace {

TEST(CmdLog, AuditLines) {
  struct Case {
    const char* user;
    const char* client;
    int action;
    bool proxy;
    int rev;
    const char* text;
  };
  const Case cases[] = {
      {"bob", "ws", 15, false, 3, "2024/01/02 03:04:05 bob@ws 10.0.0.1 sync //depot/a#3"},
      {"bob", "ws", 4, true, 1, "2024/01/02 03:04:05 bob@ws 10.0.0.1 deliver-proxy //depot/a#1"},
      {"", "", 7, false, 0, "2024/01/02 03:04:05 unknown@unknown 10.0.0.1 print //depot/a#none"},
      {"bob", "ws", 0, false, 2, "2024/01/02 03:04:05 bob@ws 10.0.0.1 branch //depot/a#2"},
      {"bob", "ws", 11, false, 2, "2024/01/02 03:04:05 bob@ws 10.0.0.1 resolve //depot/a#2"},
  };
  for (const Case& c : cases) {
    StrBuf line = AuditLine(StrRef("2024/01/02 03:04:05"), StrRef(c.user), StrRef(c.client),
                            StrRef("10.0.0.1"), c.action, c.proxy, StrRef("//depot/a"), c.rev);
    EXPECT_EQ(line, c.text);
  }
  // Codes without a word record nothing.
  for (int code : {3, 5, 8, 9, 12, 13, 14, 16, -1})
    EXPECT_TRUE(AuditLine(StrRef("d"), StrRef("u"), StrRef("c"), StrRef("a"), code, false,
                          StrRef("//p"), 1)
                    .IsEmpty())
        << code;
}

}  // namespace
