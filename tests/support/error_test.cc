/*
 * Tests the Error type. An ErrorId packs severity, argument count, generic class, subsystem and
 * subcode into one code. Each Set adds an id, and `<<` binds arguments in order into the error's
 * dictionary. Text renders the newest id first, expanding `%name%` placeholders and `[...|...]`
 * optional segments. Other tests cover severity rules, the limits on ids and arguments, template
 * expansion, three marshalled forms (a dictionary, NUL-separated text and a little-endian binary
 * form), tolerance of damaged input, the debug dump, and heap use of empty and cleared errors.
 */
#include "support/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <malloc.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/msgsupport.h"

namespace {
// Each id declares its argument count. kTwo declares two arguments but has three placeholders
// because `%b%` appears twice.
const ErrorId kA = KX_MSG(E_FAILED, 1, EV_USAGE, ES_SUPP, 900, "first %x%");
const ErrorId kB = KX_MSG(E_WARN, 1, EV_FAULT, ES_SUPP, 901, "second %y%");
const ErrorId kFail2 = KX_MSG(E_FAILED, 0, EV_ADMIN, ES_SUPP, 902, "again");
const ErrorId kInfo = KX_MSG(E_INFO, 2, EV_NONE, ES_SUPP, 903, "%depotFile% - %action%");
const ErrorId kTwo = KX_MSG(E_FAILED, 2, EV_USAGE, ES_SUPP, 904, "%b% then %a% then %b%");

// The rendered StrBuf is copied into a std::string before the temporary it came from is destroyed.
std::string Text(const Error& e, int opts = 0) { return e.Text(opts).Text(); }

// A byte string literal with its embedded NULs (not the final one).
template <size_t N>
std::string Bin(const char (&s)[N]) { return std::string(s, N - 1); }

TEST(ErrorCode, PackingMatchesKnownCodes) {
  // These literal codes fix the bit layout that ErrorCode packs.
  EXPECT_EQ((unsigned)ErrorCode(E_FAILED, 1, EV_COMM, ES_RPC, 3), 0x31260C03u);
  EXPECT_EQ((unsigned)ErrorCode(E_FAILED, 0, EV_USAGE, ES_SERVER, 0x106), 0x30011D06u);
  ErrorId id = KX_MSG(E_FATAL, 2, EV_TOOBIG, ES_DB, 17, "");
  EXPECT_EQ(id.Severity(), E_FATAL);
  EXPECT_EQ(id.ArgCount(), 2);
  EXPECT_EQ(id.Generic(), EV_TOOBIG);
  EXPECT_EQ(id.Subsystem(), ES_DB);
  EXPECT_EQ(id.SubCode(), 17);
  // UniqueCode combines only the subsystem, shifted left by 10, with the subcode.
  EXPECT_EQ(id.UniqueCode(), (ES_DB << 10) | 17);
}

TEST(ErrorFormat, LatestIdComesFirst) {
  Error e;
  e.Set(kA) << "1";
  e.Set(kB) << "2";
  // By default ids are joined by newlines with none at the end. EF_NEWLINE ends every line, and
  // EF_INDENT adds a leading tab.
  EXPECT_EQ(Text(e), "second 2\nfirst 1");
  EXPECT_EQ(Text(e, EF_NEWLINE), "second 2\nfirst 1\n");
  EXPECT_EQ(Text(e, EF_INDENT | EF_NEWLINE), "\tsecond 2\n\tfirst 1\n");
  EXPECT_EQ(e.GetSeverity(), E_FAILED);
  EXPECT_EQ(e.GetGeneric(), EV_USAGE);
}

// Severity is the highest one seen. The generic class follows the latest id of that severity, so a
// warning after a failure keeps EV_USAGE, while a later failure replaces it with EV_ADMIN.
TEST(ErrorSeverity, MostSevereWinsTiesTakeTheLater) {
  Error e;
  EXPECT_FALSE(e.IsSet());
  e.Set(kA);
  e.Set(kB);  // a warning after a failure
  EXPECT_EQ(e.GetSeverity(), E_FAILED);
  EXPECT_EQ(e.GetGeneric(), EV_USAGE);
  e.Set(kFail2);  // a second failure takes over the generic
  EXPECT_EQ(e.GetGeneric(), EV_ADMIN);
  EXPECT_TRUE(e.Test());
  EXPECT_FALSE(e.IsFatal());
  // CheckId matches any id held, not only the latest.
  EXPECT_TRUE(e.CheckId(kB));
  EXPECT_FALSE(e.CheckId(kInfo));
}

// Only eight ids fit. The ninth overwrites the eighth slot, so m8 is lost and m9 prints first.
TEST(ErrorLimits, NinthIdAndTwentyFirstArgumentOverwriteTheLastSlot) {
  ErrorId ids[9];
  char texts[9][8];
  Error e;
  for (int i = 0; i < 9; i++) {
    std::snprintf(texts[i], sizeof texts[i], "m%d", i + 1);
    ids[i] = KX_MSG(E_FAILED, 0, EV_NONE, ES_SUPP, 910 + i, texts[i]);
    e.Set(ids[i]);
  }
  EXPECT_EQ(e.IdCount(), 8);
  EXPECT_EQ(Text(e), "m9\nm7\nm6\nm5\nm4\nm3\nm2\nm1");

  Error a;
  a.Set(kA);
  StrDict* d = a.GetDict();
  // The dictionary holds 20 variables. The 21st overwrites slot 19, so v20 disappears and index 20
  // does not exist.
  for (int i = 1; i <= 21; i++) {
    StrBuf n("v");
    n.AppendInt(i);
    d->SetVar(n, StrRef("x"));
  }
  StrRef k, v;
  EXPECT_TRUE(d->GetVar(19, k, v));
  EXPECT_EQ(std::string(k.View()), "v21");
  EXPECT_FALSE(d->GetVar(20, k, v));
  EXPECT_EQ(d->GetVar("v20"), nullptr);
}

TEST(ErrorBinding, ValuesBindByPositionAndExcessIsDropped) {
  Error e;
  // Values bind to placeholders in order of first appearance: `%b%` takes "B", `%a%` takes "A",
  // and the repeated `%b%` reuses "B". "extra" is beyond the declared count and is dropped.
  e.Set(kTwo) << "B" << "A" << "extra";
  EXPECT_EQ(Text(e), "B then A then B");
  Error n;
  // An integer is formatted as text, and the 7 is dropped because kA takes one argument.
  n.Set(kA) << 42 << 7;
  EXPECT_EQ(Text(n), "first 42");
  Error p;  // "%%" is not a placeholder
  static const ErrorId kPct = KX_MSG(E_INFO, 1, EV_NONE, ES_SUPP, 905, "100%% of %what%");
  p.Set(kPct) << "it";
  EXPECT_EQ(Text(p), "100% of it");
}

TEST(ErrorFormat, InfoAppendsOthersReplace) {
  StrBuf buf("before ");
  Error info;
  info.Set(kInfo) << "//d/f" << "added";
  // An info error appends to the buffer. The warning that follows replaces the buffer's contents.
  info.Fmt(&buf);
  EXPECT_STREQ(buf.Text(), "before //d/f - added");
  Error warn;
  warn.Set(kB) << "w";
  warn.Fmt(&buf);
  EXPECT_STREQ(buf.Text(), "second w");
}

TEST(ErrorFormat, LocalisedTemplateUnlessOptionFour) {
  Error e;
  e.Set(kA) << "1";
  // `lfmt0` supplies a replacement template for id 0. EF_NOXLATE ignores it and uses the built-in
  // text.
  e.GetDict()->SetVar("lfmt0", "premier %x%");
  EXPECT_EQ(Text(e), "premier 1");
  EXPECT_EQ(Text(e, EF_NOXLATE), "first 1");
}

TEST(ErrorLife, ClearReuseCopyAdHocMergeAndSys) {
  Error e;
  e.Set(kA) << "1";
  e.Clear();
  EXPECT_FALSE(e.IsSet());
  EXPECT_EQ(Text(e), "");
  e.Set(kB) << "2";  // the old id and argument are gone
  EXPECT_EQ(Text(e), "second 2");

  Error adhoc;
  {
    std::string t = "ad hoc %v%";
    // The template is overwritten after Set, yet the error still renders the old text, so Set
    // keeps its own copy.
    adhoc.Set(E_FAILED, t.c_str()) << "ok";
    t.assign(t.size(), '#');
  }
  EXPECT_EQ(Text(adhoc), "ad hoc ok");

  // The copy stays unchanged when the original is cleared and reused.
  Error copy(adhoc);
  adhoc.Clear();
  adhoc.Set(kA) << "z";
  EXPECT_EQ(Text(copy), "ad hoc ok");

  Error outer;
  // Merge brings over ids and arguments that later changes to `copy` do not touch. The id set
  // afterwards prints first.
  outer.Merge(copy);
  outer.Set(kB) << "y";
  copy.Clear();
  copy.Set(kInfo);
  EXPECT_EQ(Text(outer), "second y\nad hoc ok");

  Error s;
  // Sys renders "operation: path: strerror text" as a failure of the fault class.
  s.Sys("open for read", "/no/such", ENOENT);
  EXPECT_EQ(Text(s), std::string("open for read: /no/such: ") + std::strerror(ENOENT));
  EXPECT_EQ(s.GetSeverity(), E_FAILED);
  EXPECT_EQ(s.GetGeneric(), EV_FAULT);
}

TEST(ErrorTemplate, Expansion) {
  struct Case { const char* fmt; const char* a; const char* b; const char* want; };
  // A bracketed segment appears only when its placeholders have non-empty values; otherwise the
  // text after `|` appears, or nothing. A missing placeholder expands to nothing, `%%` and a lone
  // `%` both print one percent sign, and an unclosed bracket is copied as it stands. A segment
  // whose first placeholder is missing is dropped even when a later one is set.
  const Case cases[] = {
      {"[%a%/]%b%", nullptr, "h", "h"},
      {"[%a%/]%b%", "u", "h", "u/h"},
      {"[%a%/]%b%", "", "h", "h"},
      {"[%a% - no|No] revision(s)", nullptr, nullptr, "No revision(s)"},
      {"[%a% - no|No] revision(s)", "3", nullptr, "3 - no revision(s)"},
      {"[%a%|T] %b%", "", "u", "T u"},
      {"100%% %a%", "x", nullptr, "100% x"},
      {"%a% then 50% off", "x", nullptr, "x then 50% off"},
      {"%a%%b%", "1", "2", "12"},
      {"x [%a% no close", "v", nullptr, "x [%a% no close"},
      {"[50%%] [%a%]", "v", nullptr, "[50%] v"},
      {"[%a% is 10%%]", "v", nullptr, "v is 10%"},
      {"tail [only", nullptr, nullptr, "tail [only"},
      {"starting[ %a% mode].", nullptr, nullptr, "starting."},
      {"starting[ %a% mode].", "test", nullptr, "starting test mode."},
      {"%missing%!", nullptr, nullptr, "!"},
      // A second placeholder inside one segment expands with it.
      {"[%a% and %b%]", "A", "B", "A and B"},
      {"[%a% and %b%].", nullptr, "B", "."},
      {"[%a%|none but %b%]", nullptr, "B", "none but B"},
  };
  for (const Case& c : cases) {
    StrBufDict d;
    if (c.a) d.SetVar("a", c.a);
    if (c.b) d.SetVar("b", c.b);
    StrBuf out;
    ExpandTemplate(&out, StrRef(c.fmt), &d);
    EXPECT_STREQ(out.Text(), c.want) << c.fmt;
  }
}

TEST(ErrorTemplate, MonitorLine) {
  // Empty `prog` and absent `host` and `client` drop their segments, and the absent `runstate`
  // falls back to "T".
  const char* fmt = "%id% [%prog% ][%host%][%runstate%|T] %user% [%client% ]%elapsed% %function% %args%";
  StrBufDict d;
  d.SetVar("id", "12");
  d.SetVar("prog", "");
  d.SetVar("user", "bob");
  d.SetVar("elapsed", "00:00:01");
  d.SetVar("function", "sync");
  d.SetVar("args", "//...");
  StrBuf out;
  ExpandTemplate(&out, StrRef(fmt), &d);
  EXPECT_STREQ(out.Text(), "12 T bob 00:00:01 sync //...");
}

TEST(ErrorTemplate, PlainIgnoresBrackets) {
  StrBufDict d;
  d.SetVar("a", "v");
  StrBuf out;
  // ExpandPlain copies brackets and `|` literally but still turns `%%` into one percent sign,
  // blanks unknown names and keeps a trailing lone `%`.
  ExpandPlain(&out, StrRef("[%a%|x] 5%% %zz% %"), &d);
  EXPECT_STREQ(out.Text(), "[v|x] 5%  %");
}

// Serialised forms.

Error Sample() {
  Error e;
  // The arguments contain `%`, brackets and a newline, to check that marshalling does not treat
  // argument values as template text.
  e.Set(kA) << "a 100% [b]";
  e.Set(kB) << "y\nz";
  return e;
}

void ExpectSample(const Error& e) {
  EXPECT_EQ(e.GetSeverity(), E_FAILED);
  EXPECT_EQ(e.GetGeneric(), EV_USAGE);
  EXPECT_EQ(e.IdCount(), 2);
  EXPECT_EQ(Text(e), "second y\nz\nfirst a 100% [b]");
}

TEST(ErrorMarshal, DictionaryFormRoundTripAndSnap) {
  Error e = Sample();
  auto msg = std::make_unique<StrBufDict>();
  // Marshall0 writes a code and a template per id and stores each argument under its own name.
  e.Marshall0(msg.get());
  EXPECT_EQ(std::string(msg->GetVar("code0")->View()), std::to_string(kA.code));
  EXPECT_EQ(std::string(msg->GetVar("fmt1")->View()), "second %y%");
  EXPECT_EQ(std::string(msg->GetVar("x")->View()), "a 100% [b]");
  // An unrelated variable is added to show that unmarshalling keeps the message's other variables
  // as arguments.
  msg->SetVar("func", "client-Message");

  Error r;
  r.UnMarshall0(msg.get());
  ExpectSample(r);
  EXPECT_EQ(r.GetId(0).code, kA.code);
  // Snap copies whatever the error still reads from the message, so the message can then be freed.
  r.Snap();
  msg.reset();  // the message is gone; the error must not need it
  ExpectSample(r);
  // Re-marshalling a detached error does not repeat the id variables.
  StrBufDict again;
  r.Marshall0(&again);
  StrRef n, v;
  int count = 0;
  while (again.GetVar(count, n, v)) count++;
  // Two variables per id, a code and a template, plus x, y and func give seven.
  EXPECT_EQ(count, 2 * 2 + 3);  // two ids, x, y, func

  StrBufDict none;
  Error empty;
  // A message with no id variables leaves the error unset.
  empty.UnMarshall0(&none);
  EXPECT_FALSE(empty.IsSet());
}

TEST(ErrorMarshal, CopyOfUnmarshalledErrorOutlivesTheMessage) {
  Error e = Sample();
  Error copy;
  {
    StrBufDict msg;
    e.Marshall0(&msg);
    Error r;
    r.UnMarshall0(&msg);
    // `copy` is assigned while the message exists and is checked after the message leaves scope.
    copy = r;
  }
  ExpectSample(copy);
}

TEST(ErrorMarshal, TextFormBytes) {
  Error e;
  e.Set(kA) << "5%";
  StrBuf out;
  e.Marshall1(&out);
  // The text form writes the code with the bits under 0x0F000000 cleared. The id read back reports
  // no arguments.
  unsigned code = (unsigned)kA.code & ~0x0F000000u;
  // Every field ends in a NUL: severity, generic class, id count, then the id fields. The already
  // expanded text has its `%` doubled, so reading it back as a template gives "first 5%".
  std::string want = "3" + std::string(1, '\0') + "1" + std::string(1, '\0') + "1" +
                     std::string(1, '\0') + std::to_string(code) + std::string(1, '\0') + "0" +
                     std::string(1, '\0') + "10" + std::string(1, '\0') + "first 5%%" +
                     std::string(1, '\0');
  EXPECT_EQ(std::string(out.Text(), out.Length()), want);

  Error r;
  r.UnMarshall1(out);
  EXPECT_EQ(Text(r), "first 5%");
  EXPECT_EQ(r.GetSeverity(), E_FAILED);
  EXPECT_EQ(r.GetId(0).ArgCount(), 0);

  Error empty;
  StrBuf z;
  empty.Marshall1(&z);
  // An empty error writes only a zero count.
  EXPECT_EQ(std::string(z.Text(), z.Length()), std::string("0\0", 2));
}

TEST(ErrorMarshal, TextAndLittleEndianRoundTrips) {
  Error e = Sample();
  StrBuf t, le;
  e.Marshall1(&t);
  e.Marshall2(&le);
  Error rt, rl;
  rt.UnMarshall1(t);
  rl.UnMarshall2(le);
  ExpectSample(rt);
  ExpectSample(rl);
  EXPECT_EQ(rl.GetId(1).code, kB.code);
  EXPECT_EQ(std::string(rl.GetDict()->GetVar("y")->View()), "y\nz");
  // little-endian header: severity 3, generic 1, two ids
  EXPECT_EQ(std::string(le.Text(), 12),
            std::string("\3\0\0\0\1\0\0\0\2\0\0\0", 12));
}

TEST(ErrorMarshal, TruncatedInputNeverCrashes) {
  Error e = Sample();
  StrBuf t, le;
  e.Marshall1(&t);
  e.Marshall2(&le);
  // Every prefix length, from zero to the whole buffer, must give at most the two original ids and
  // an error that Text can still render.
  for (int n = 0; n <= t.Length(); n++) {
    Error r;
    r.UnMarshall1(StrRef(t.Text(), n));
    EXPECT_LE(r.IdCount(), 2);
    r.Text();
  }
  for (int n = 0; n <= le.Length(); n++) {
    Error r;
    r.UnMarshall2(StrRef(le.Text(), n));
    EXPECT_LE(r.IdCount(), 2);
    r.Text();
  }
  // A damaged count or offset yields what can be read.
  Error r;
  // The text form has out-of-range counts and offsets, and at most eight ids may come out.
  std::string damaged = Bin("3\0" "1\0" "999999\0" "805306368\0" "77\0" "2\0" "ab");
  r.UnMarshall1(StrRef(damaged.data(), (int)damaged.size()));
  EXPECT_LE(r.IdCount(), 8);
  Error l;
  // A binary header claiming 0xFFFFFFFF ids gives no ids at all.
  std::string huge = Bin("\3\0\0\0\1\0\0\0\377\377\377\377\1\0\0\0\377\377\377\177");
  l.UnMarshall2(StrRef(huge.data(), (int)huge.size()));
  EXPECT_EQ(l.IdCount(), 0);
}

TEST(ErrorDebug, DumpListsIdsAndArguments) {
  Error e;
  e.Set(kA) << "val";
  StrBuf out;
  // The dump starts with "Error " and the tag, then lists each id with its code split into fields,
  // its template, each argument as `name = value`, and the severity as a word.
  e.DebugText("tag", &out);
  std::string s = out.Text();
  EXPECT_EQ(s.rfind("Error tag ", 0), 0u);
  EXPECT_NE(s.find("\t\t0: " + std::to_string(kA.code) +
                   " (sub 900 sys 1 gen 1 args 1 sev 3 code " +
                   std::to_string((ES_SUPP << 10) | 900) + ")\n\t\t\tfirst %x%\n"),
            std::string::npos);
  EXPECT_NE(s.find("\t\tx = val\n"), std::string::npos);
  EXPECT_NE(s.find("failed"), std::string::npos);
}

}  // namespace

// The memory contract of Error: bytes held by the heap (in use) must not
// change while an error stays empty, and a cleared error re-uses its
// private part.
namespace {

// `uordblks` is the number of bytes allocated and in use on the glibc heap.
size_t HeapInUse() { return mallinfo2().uordblks; }

TEST(ErrorMemory, EmptyAllocatesNothingAndClearReusesThePrivatePart) {
  // The measurement is taken before constructing, clearing, testing and formatting the empty
  // error, so none of those steps may allocate.
  size_t before = HeapInUse();
  Error empty;
  StrBuf b;
  empty.Clear();
  EXPECT_FALSE(empty.Test());
  empty.Fmt(&b);
  EXPECT_EQ(b.Size(), 0);
  EXPECT_EQ(HeapInUse(), before);

  Error e;
  e.Set(kA) << "first value";
  StrDict* priv = e.GetDict();
  e.Clear();
  // The measurement is taken after Clear, so only the second Set is checked. The unchanged
  // dictionary pointer shows that the private part is reused.
  before = HeapInUse();
  e.Set(kA) << "second";  // the same private part and argument buffer
  EXPECT_EQ(HeapInUse(), before);
  EXPECT_EQ(e.GetDict(), priv);
  // Only the new argument appears; the earlier one is gone after Clear.
  EXPECT_EQ(Text(e), "first second");
}

}  // namespace
