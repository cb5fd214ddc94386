// Triggers: command expansion, running programs without a shell, the
// selection of applicable triggers, and firing.
#include "policy/trigger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/testdir.h"
#include "common/testfile.h"

namespace {

// Small programs written as shell scripts in a temporary directory (a
// trigger line has no quoting, so anything with blanks goes in a file).
class Scripts {
 public:
  std::string Add(const char* name, const char* body) { return WriteScript(dir_ / name, body); }

 private:
  TestDir dir_{"trigtest"};
};

struct ExpandCase {
  const char* command;
  const char* want;
};

TEST(TriggerExpand, VariablesPercentsAndUnknownNames) {
  StrBufDict vars;
  vars.SetVar("change", "42");
  vars.SetVar("user", "ann");
  const ExpandCase cases[] = {
      {"check %change%", "check 42"},
      {"a %user% b %change%", "a ann b 42"},
      {"100%% sure", "100% sure"},
      {"x %nosuch% y", "x  y"},
      {"tail %", "tail "},
      {"lone % rest", "lone  rest"},
      {"%change%%user%", "42ann"},
      {"no variables", "no variables"},
  };
  for (const ExpandCase& c : cases)
    EXPECT_EQ(std::string(TriggerExpand(StrRef(c.command), &vars).Text()), c.want) << c.command;
}

struct ArgvCase {
  const char* command;
  std::vector<std::string> want;  // empty with refused
  bool refused = false;
};

// The line is split before the values go in: a value is part of exactly
// one argument whatever it holds, and never begins one with "-".
TEST(TriggerArgv, ValuesStayInsideTheirArgument) {
  StrBufDict vars;
  vars.SetVar("change", "42");
  vars.SetVar("clienthost", "x -o -exec /usr/bin/touch F ;");
  vars.SetVar("user", "a'b\"c $(id) `id` ;|&<>*");
  vars.SetVar("empty", "");
  vars.SetVar("dash", "-rf");
  vars.SetVar("nul", StrRef("ok\0more", 7));
  const ArgvCase cases[] = {
      {"find /d -name %clienthost%", {"find", "/d", "-name", "x -o -exec /usr/bin/touch F ;"}},
      {"p %user% 100%% %nosuch% [%nosuch%]", {"p", "a'b\"c $(id) `id` ;|&<>*", "100%", "[]"}},
      // A value set but empty keeps its place; a name not set leaves none.
      {"p %empty% %change%", {"p", "", "42"}},
      {"p --host=%dash% x%dash%", {"p", "--host=-rf", "x-rf"}},
      {"p %dash%", {}, true},
      {"p %nosuch%%dash%", {}, true},
      {"p %nul%", {}, true},
      // A shell's script refers to values as positional parameters.
      {"/bin/sh -c echo:%user%:%change%",
       {"/bin/sh", "-c", "echo:\"${1}\":\"${2}\"", "/bin/sh", "a'b\"c $(id) `id` ;|&<>*", "42"}},
      {"bash -ec echo%user% zero one",
       {"bash", "-ec", "echo\"${2}\"", "zero", "one", "a'b\"c $(id) `id` ;|&<>*"}},
      {"sh -o errexit -c %change%", {"sh", "-o", "errexit", "-c", "\"${1}\"", "sh", "42"}},
      // Not a script: a file the shell reads, its arguments as they are.
      {"sh /x.sh %user%", {"sh", "/x.sh", "a'b\"c $(id) `id` ;|&<>*"}},
      {"csh -c echo%user%", {}, true},
      {"csh -c echo", {"csh", "-c", "echo"}},
  };
  for (const ArgvCase& c : cases) {
    std::vector<StrBuf> argv;
    Error e;
    bool ok = TriggerArgv(StrRef(c.command), &vars, &argv, &e);
    EXPECT_EQ(ok, !c.refused) << c.command;
    EXPECT_EQ(e.Test(), c.refused) << c.command;
    if (!ok) continue;
    std::vector<std::string> got;
    for (const StrBuf& a : argv) got.emplace_back(a.Text(), (size_t)a.Length());
    EXPECT_EQ(got, c.want) << c.command;
  }
}

// What a shell makes of it: the values arrive as they are, nothing in them
// runs.
TEST(TriggerArgv, ShellScriptGetsValuesVerbatim) {
  TestDir dir("trigsh");
  std::string marker = dir / "touched";
  StrBufDict vars;
  vars.SetVar("clienthost", ("x; touch " + marker + " $(touch " + marker + ")").c_str());
  std::vector<StrBuf> argv;
  Error e;
  ASSERT_TRUE(
      TriggerArgv(StrRef("/bin/sh -c printf${IFS}%%s${IFS}%clienthost%"), &vars, &argv, &e));
  StrBuf out;
  EXPECT_EQ(TriggerRunArgv(argv, StrRef(""), &out, 30, &e), 0);
  EXPECT_EQ(std::string(out.Text()), "x; touch " + marker + " $(touch " + marker + ")");
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

struct RunCase {
  const char* command;
  bool ok;
  const char* output;
};

TEST(TriggerRunCommand, StatusAndOutput) {
  const RunCase cases[] = {
      {"/bin/echo hello", true, "hello"},
      {"/bin/false", false, "no error message"},
      {"printf fail\\r\\n", true, "fail"},  // CR LF both removed
      {"/nonexistent/program arg", false, "no error message"},
      // No shell: the quote and the redirection are plain arguments.
      {"/bin/echo 'a b' > x", true, "'a b' > x"},
  };
  for (const RunCase& c : cases) {
    StrBuf out;
    Error e;
    int st = TriggerRunCommand(StrRef(c.command), StrRef(""), &out, 30, &e);
    EXPECT_EQ(st == 0, c.ok) << c.command;
    EXPECT_EQ(std::string(out.Text()), c.output) << c.command;
  }
}

TEST(TriggerRunCommand, SignalIsFailureAndInputReachesProgram) {
  Scripts s;
  StrBuf out;
  Error e;
  EXPECT_NE(TriggerRunCommand(StrRef(s.Add("kill.sh", "echo dying; kill -9 $$").c_str()),
                              StrRef(""), &out, 30, &e),
            0);
  EXPECT_STREQ(out.Text(), "dying");
  EXPECT_NE(TriggerRunCommand(StrRef(s.Add("three.sh", "exit 3").c_str()), StrRef(""), &out, 30, &e),
            0);
  EXPECT_STREQ(out.Text(), "no error message");
  std::string rev = s.Add("rev.sh", "read a\nread b\necho \"got $b then $a\"");
  EXPECT_EQ(TriggerRunCommand(StrRef(rev.c_str()), StrRef("one\ntwo\n"), &out, 30, &e), 0);
  EXPECT_STREQ(out.Text(), "got two then one");
}

// A program that prints more than is kept: the first MiB stays, and a
// line says the rest was dropped; a program within the bound gets none.
TEST(TriggerRunCommand, OutputPastTheBoundIsDroppedAndSaidSo) {
  Scripts s;
  StrBuf out;
  Error e;
  EXPECT_NE(TriggerRunCommand(StrRef(s.Add("chatty.sh", "head -c 3000000 /dev/zero | tr '\\0' y; exit 1").c_str()),
                              StrRef(""), &out, 30, &e),
            0);
  std::string text(out.Text(), (size_t)out.Length());
  const std::string note = "\n(the trigger's output past its first 1048576 bytes was dropped)";
  ASSERT_GT(text.size(), note.size());
  EXPECT_EQ(text.substr(text.size() - note.size()), note);
  EXPECT_EQ(text.find_first_not_of('y'), (size_t)1048576);
  EXPECT_EQ(TriggerRunCommand(StrRef(s.Add("short.sh", "echo fine").c_str()), StrRef(""), &out, 30, &e),
            0);
  EXPECT_STREQ(out.Text(), "fine");
}

TEST(TriggerRunCommand, TimeLimitKillsProgramAndItsChildren) {
  Scripts s;
  StrBuf out;
  Error e;
  auto start = std::chrono::steady_clock::now();
  // The shell's child (sleep) holds the output pipe open too: the whole
  // group must go for the run to end.
  int st = TriggerRunCommand(StrRef(s.Add("slow.sh", "sleep 30\necho late").c_str()), StrRef(""),
                             &out, 1, &e);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(st, 0);
  EXPECT_LT(secs, 10);
  EXPECT_NE(std::string(out.Text()).find("killed after running 1 seconds"), std::string::npos)
      << out.Text();
}

RhTrigger::Row R(const char* name, int flag, const char* path, int type, const char* cmd) {
  RhTrigger::Row r;
  r.name = name;
  r.mapFlag = flag;
  r.path = path;
  r.type = type;
  r.command = cmd;
  return r;
}

TEST(RhTrigger, RunsGroupWithExclusionsAndFirstCommand) {
  std::vector<RhTrigger::Row> rows = {
      R("a", 0, "//depot/...", TT_CHANGE_SUBMIT, "first"),
      R("a", 1, "//depot/x/...", TT_CHANGE_SUBMIT, "second"),
      R("b", 0, "//depot/x/...", TT_CHANGE_CONTENT, "bee"),
      R("a", 0, "//depot/y/...", TT_CHANGE_SUBMIT, "third"),  // a new run: after b
      R("f", 0, "client", TT_FORM_IN, "form"),
  };
  RhTrigger t;
  t.Select(rows, {StrBuf("//depot/x/file")});
  ASSERT_EQ(t.List().size(), 1u);
  EXPECT_STREQ(t.List()[0].name.Text(), "b");
  EXPECT_TRUE(t.HasType(TT_CHANGE_CONTENT));
  EXPECT_FALSE(t.HasType(TT_CHANGE_SUBMIT));

  t.Select(rows, {StrBuf("//depot/x/file"), StrBuf("//depot/main.c")});
  ASSERT_EQ(t.List().size(), 2u);
  EXPECT_STREQ(t.List()[0].command.Text(), "first");

  t.Select(rows, {StrBuf("//depot/y/z")});
  ASSERT_EQ(t.List().size(), 2u);  // a's first run (//depot/...) and the later run
  EXPECT_STREQ(t.List()[1].command.Text(), "third");

  t.Select(rows, {StrBuf("client")});
  ASSERT_EQ(t.List().size(), 1u);
  EXPECT_EQ(t.List()[0].type, TT_FORM_IN);
}

TEST(RhTrigger, FireStopsAtFirstFailureWithItsOutput) {
  Scripts s;
  std::string bad = s.Add("bad.sh", "echo refused $1; exit 1") + " %change%";
  std::vector<RhTrigger::Row> rows = {
      R("ok", 0, "//...", TT_CHANGE_SUBMIT, "/bin/echo fine %change%"),
      R("bad", 0, "//...", TT_CHANGE_SUBMIT, bad.c_str()),
      R("never", 0, "//...", TT_CHANGE_SUBMIT, "/nonexistent"),
  };
  RhTrigger t;
  t.Select(rows, {StrBuf("//depot/a")});
  Error e;
  EXPECT_FALSE(TriggerFireChange(&t, TT_CHANGE_SUBMIT, 7, &e));
  StrBuf text = e.Text();
  EXPECT_NE(std::string(text.Text()).find("'bad' validation failed: refused 7"), std::string::npos)
      << text.Text();
  EXPECT_NE(std::string(text.Text()).find("kx submit -c 7"), std::string::npos);
  EXPECT_EQ(std::string(text.Text()).find("never"), std::string::npos);

  // A commit trigger's failure carries only its own message.
  rows = {R("post", 0, "//...", TT_CHANGE_COMMIT, "/bin/false")};
  t.Select(rows, {StrBuf("//depot/a")});
  Error c;
  EXPECT_FALSE(TriggerFireChange(&t, TT_CHANGE_COMMIT, 8, &c));
  EXPECT_STREQ(c.Text().Text(), "'post' validation failed: no error message");
}

TEST(RhTrigger, FormInRewritesTheFormAndTriggersFormNeverFires) {
  std::vector<RhTrigger::Row> rows = {
      R("upper", 0, "client", TT_FORM_IN, "sed -i s/old/new/ %formfile%"),
      R("all", 0, "triggers", TT_FORM_IN, "/bin/false"),
  };
  RhTrigger t;
  t.Select(rows, {StrBuf("client")});
  StrBuf form("Client: old\n");
  Error e;
  EXPECT_TRUE(t.FireForm(TT_FORM_IN, StrRef("client"), StrRef("c1"), nullptr, &form, &e));
  EXPECT_STREQ(form.Text(), "Client: new\n");
  EXPECT_STREQ(t.GetVar("formname")->Text(), "c1");

  t.Select(rows, {StrBuf("triggers")});
  EXPECT_TRUE(t.FireForm(TT_FORM_IN, StrRef("triggers"), StrRef(""), nullptr, &form, &e));
  EXPECT_FALSE(e.Test());
}

TEST(TriggerType, NamesAndLegacyNames) {
  EXPECT_EQ(TriggerTypeValue(StrRef("submit")), TT_CHANGE_SUBMIT);
  EXPECT_EQ(TriggerTypeValue(StrRef("change-submit")), TT_CHANGE_SUBMIT);
  EXPECT_EQ(TriggerTypeValue(StrRef("form-commit")), TT_FORM_COMMIT);
  EXPECT_EQ(TriggerTypeValue(StrRef("auth")), -1);
  EXPECT_STREQ(TriggerTypeName(TT_AUTH_SET), "auth-set");
}

}  // namespace
