/*
 * Tests the form-spec code. A Spec is built from a definition string in which each field is a
 * name, then `key:value` or bare attributes separated by semicolons, with `;;` ending the field.
 * The Spec then does two jobs through a SpecDataTable over a dictionary: Format writes the
 * dictionary as form text, and Parse reads form text back into the dictionary. Parsed pairs the
 * target dictionary with the Error that Parse fills, ParseInto joins the two, and Client() builds
 * the shared eight-field spec whose comment header Format prints first.
 */
#include "spec/spec.h"

#include <gtest/gtest.h>

#include "spec/msgspec.h"

namespace {

// Eight fields. `rq` together with `ro` makes Client a key field. Root has only `rq`, so it is
// required. LineEnd is a select field whose allowed values are separated by slashes. View is a
// `wlist` with `words:2`, so every list line must hold exactly two words.
const char* kClientDef =
    "Client;code:301;rq;ro;seq:1;len:32;;Update;code:302;type:date;ro;seq:2;fmt:L;len:20;;"
    "Owner;code:304;seq:3;fmt:R;len:32;;Description;code:306;type:text;len:128;;"
    "Root;code:307;rq;type:line;len:64;;"
    "Options;code:309;type:line;len:64;val:noallwrite/allwrite,noclobber/clobber;;"
    "LineEnd;code:310;type:select;fmt:L;len:12;val:local/unix/mac/win/share;;"
    "View;code:311;type:wlist;words:2;len:64;;";

// Gathers what one Parse call produces, so each test case starts from an empty dictionary and a
// clear Error.
struct Parsed {
  StrBufDict dict;
  Error e;
  StrBuf Get(const char* k) {
    const StrPtr* v = dict.GetVar(k);
    return v ? StrBuf(*v) : StrBuf("<none>");
  }
};

// The data table writes into `p->dict`. When `validate` is false, required-field checks are
// skipped, so a comment-only form parses with no error.
void ParseInto(const Spec& s, const char* text, Parsed* p, bool validate = true) {
  SpecDataTable data(&p->dict);
  s.Parse(StrRef(text), &data, &p->e, validate);
}

Spec Client() {
  Error e;
  // Format prints this header ahead of the fields.
  Spec s(kClientDef, "# A form.\n\n", &e);
  // This is EXPECT rather than ASSERT because the helper returns a value.
  EXPECT_FALSE(e.Test()) << e.Text().Text();
  return s;
}

TEST(SpecDefinition, DecodesKeysAndDefaults) {
  Spec s = Client();
  ASSERT_EQ(s.Count(), 8);
  // Name lookup ignores case: "client" finds the field defined as "Client".
  const SpecElem* c = s.Find(StrRef("client"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->code, 301);
  EXPECT_EQ(c->opt, SDO_KEY);  // rq and ro
  EXPECT_EQ(c->maxLength, 32);
  EXPECT_EQ(c->seq, 1);
  // Find also takes a numeric field code instead of a name.
  const SpecElem* up = s.Find(302);
  EXPECT_EQ(up->type, SDT_DATE);
  EXPECT_EQ(up->opt, SDO_ALWAYS);  // ro alone
  EXPECT_EQ(up->fmt, SDF_LEFT);
  EXPECT_EQ(s.Find(StrRef("Root"))->opt, SDO_REQUIRED);
  EXPECT_EQ(s.Find(StrRef("View"))->nWords, 2);
  EXPECT_EQ(s.Find(StrRef("Owner"))->opt, SDO_OPTIONAL);

  Error e;
  // A field with no `code:` gets its position as its code, so A gets 0 and B gets 1.
  Spec nocode("A;;B;type:text;;", "", &e);
  EXPECT_EQ(nocode.Get(0).code, 0);  // position when no code
  EXPECT_EQ(nocode.Get(1).code, 1);
  // `opt:required` combined with `ro` still yields SDO_KEY, the same result as `rq` with `ro`.
  Spec ro("A;opt:required;ro;;", "", &e);
  EXPECT_EQ(ro.Get(0).opt, SDO_KEY);
  EXPECT_FALSE(e.Test());
}

TEST(SpecDefinition, Errors) {
  struct Case {
    const char* def;
    const char* msg;
  } cases[] = {
      {"A;type:blob;;", "Unknown type 'blob' for field 'A'."},
      {"A;;B;opt:sometimes;;", "Unknown option 'sometimes' for field 'B'."},
  };
  // Each definition gets a fresh Error, and the message names both the bad value and its field.
  for (const Case& c : cases) {
    Error e;
    Spec s(c.def, "", &e);
    EXPECT_TRUE(e.Test());
    EXPECT_STREQ(e.Text().Text(), c.msg);
  }
  Spec s = Client();
  Error e;
  // With an Error pointer, a failed lookup returns null and also records why.
  EXPECT_FALSE(s.Find(StrRef("Nope"), &e));
  EXPECT_STREQ(e.Text().Text(), "Unknown field name 'Nope'.");
  e.Clear();
  EXPECT_FALSE(s.Find(999, &e));
  EXPECT_STREQ(e.Text().Text(), "Can't find numbered field in spec.");
}

TEST(SpecDefinition, EncodeDecodeRoundTrip) {
  // These cover preset values (`pre:`), `opt:default`, the bulk type, `fmt:I`, and a last field
  // closed by a single semicolon instead of `;;`.
  const char* defs[] = {
      kClientDef,
      "Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;pre:open;"
      "val:open/suspended/closed;;User;code:103;rq;len:32;pre:$user;;Date;code:104;type:date;ro;"
      "len:20;pre:$now;;Description;code:105;type:text;rq;pre:$blank;;",
      "Group;code:401;rq;ro;len:32;;Subgroups;code:404;type:wlist;len:32;opt:default;;",
      "Triggers;code:551;type:wlist;words:4;len:64;opt:default;",
      "A;opt:once;;B;opt:always;;C;type:bulk;fmt:I;;",
  };
  for (const char* d : defs) {
    Error e;
    Spec a(d, "", &e);
    StrBuf enc;
    a.Encode(&enc);
    Spec b(enc.Text(), "", &e);
    ASSERT_FALSE(e.Test()) << d;
    // Equality alone would allow the encoding to drift. Encoding the decoded copy must give the
    // same bytes, so Encode is stable after its first pass even though that pass normalises the
    // text.
    EXPECT_TRUE(a == b) << enc.Text();
    StrBuf enc2;
    b.Encode(&enc2);
    EXPECT_EQ(enc.View(), enc2.View());
  }
  Error e;
  Spec a("Job;code:101;rq;len:32;;", "", &e);
  StrBuf enc;
  a.Encode(&enc);
  // The option is written out as well as the bare key that implies it.
  EXPECT_STREQ(enc.Text(), "Job;code:101;opt:required;rq;len:32;;");
}

TEST(SpecFormat, LayoutOfEachType) {
  Spec s = Client();
  StrBufDict d;
  d.SetVar("Client", "ws");
  d.SetVar("Description", "line one\n\nline two");
  d.SetVar("Root", "/home/x y");
  d.SetVar("View0", "//depot/... //ws/...");
  d.SetVar("View1", "\"//depot/a b/...\" \"//ws/a b/...\"");
  SpecDataTable data(&d);
  StrBuf out;
  s.Format(&data, &out);
  // Single-line fields print as `Name:\tvalue`. Text and list fields put the tag on its own line
  // and indent each value line with a tab, so an empty text line becomes a lone tab. List entries
  // come from View0, View1 and so on. Fields with no value are left out entirely, and a blank line
  // separates fields but does not follow the last one.
  EXPECT_STREQ(out.Text(),
               "# A form.\n\n"
               "Client:\tws\n\n"
               "Description:\n\tline one\n\t\n\tline two\n\n"
               "Root:\t/home/x y\n\n"
               "View:\n\t//depot/... //ws/...\n\t\"//depot/a b/...\" \"//ws/a b/...\"\n");

  // Round trip: parsing what Format wrote gives back the same values.
  Parsed p;
  ParseInto(s, out.Text(), &p, false);
  ASSERT_FALSE(p.e.Test()) << p.e.Text().Text();
  EXPECT_EQ(p.Get("Client").View(), "ws");
  // Parsing gives a text value a trailing newline that the dictionary given to Format did not
  // have.
  EXPECT_EQ(p.Get("Description").View(), "line one\n\nline two\n");
  EXPECT_EQ(p.Get("Root").View(), "/home/x y");
  EXPECT_EQ(p.Get("View0").View(), "//depot/... //ws/...");
  EXPECT_EQ(p.Get("View1").View(), "\"//depot/a b/...\" \"//ws/a b/...\"");
  // The list ends after the two lines that were written.
  EXPECT_EQ(p.Get("View2").View(), "<none>");
}

TEST(SpecFormat, DefaultOptionPrintsBareTag) {
  Error e;
  Spec s("Group;code:401;rq;ro;;Users;code:405;type:wlist;opt:default;;", "", &e);
  StrBufDict d;
  d.SetVar("Group", "g");
  SpecDataTable data(&d);
  StrBuf out;
  s.Format(&data, &out);
  // An `opt:default` list with no value still prints its bare tag, while optional single-line
  // fields with no value print nothing.
  EXPECT_STREQ(out.Text(), "Group:\tg\n\nUsers:\n");
}

TEST(SpecParse, Values) {
  Spec s = Client();
  Parsed p;
  // The input mixes spaces and tabs after the colon, adds a trailing comment, a trailing space on
  // Root and an upper-case select value.
  ParseInto(s,
            "# comment only line\n"
            "Client: ws\n"
            "Owner:\tbob   # trailing comment\n"
            "Description:\n\tline one\n\n\tline two\n\n"
            "Root: /r \n"
            "LineEnd: UNIX\n"
            "View: //a/... //ws/a/...\n"
            "\t//b/... //ws/b/...\n"
            "\t\"//c/x y/...\" //ws/c/...\n",
            &p);
  ASSERT_FALSE(p.e.Test()) << p.e.Text().Text();
  // The `#` comment and the whitespace around the value are stripped.
  EXPECT_EQ(p.Get("Owner").View(), "bob");
  EXPECT_EQ(p.Get("Description").View(), "line one\n\nline two\n");
  EXPECT_EQ(p.Get("Root").View(), "/r");
  // A select value is matched without regard to case and stored in the spelling of the allowed
  // list.
  EXPECT_EQ(p.Get("LineEnd").View(), "unix");  // as written in the allowed list
  // A list entry may sit on the tag line, and entries on the following lines continue the
  // numbering.
  EXPECT_EQ(p.Get("View0").View(), "//a/... //ws/a/...");  // on the tag line
  EXPECT_EQ(p.Get("View1").View(), "//b/... //ws/b/...");
  // A quoted word with an inner space is stored with its quotes.
  EXPECT_EQ(p.Get("View2").View(), "\"//c/x y/...\" //ws/c/...");
}

// Blank lines inside a text block are held back until a line follows:
// leading and inner ones stay, trailing ones drop.
TEST(SpecParse, BlankLinesOfTextBlocks) {
  // First case: a leading blank line is kept. Second case: a line holding only a tab counts as
  // blank, so two leading blanks and one inner blank are kept and three trailing blanks are
  // dropped. Third case: a value on the tag line keeps no trailing blank line.
  struct Case {
    const char* block;
    const char* want;
  } cases[] = {
      {"Description:\n\n\tone\n", "\none\n"},
      {"Description:\n\t\n\n\tone\n\n\ttwo\n\n\n", "\n\none\n\ntwo\n"},
      {"Description: one\n\n", "one\n"},
  };
  for (const Case& c : cases) {
    Spec s = Client();
    Parsed p;
    // Client and Root surround each block, so validation passes and only the Description handling
    // varies.
    std::string text = std::string("Client: ws\n") + c.block + "Root: /r\n";
    ParseInto(s, text.c_str(), &p);
    ASSERT_FALSE(p.e.Test()) << c.block << p.e.Text().Text();
    EXPECT_EQ(p.Get("Description").View(), c.want) << c.block;
  }
}

// The line-number message is added last, so it prints first. A missing required field is reported
// at the line just past the input, and Client is reported before Root.
TEST(SpecParse, Errors) {
  struct Case {
    const char* text;
    const char* msg;
  } cases[] = {  // the newest message renders first
      {"Client: a\nRoot: r\nClient: b\n", "Error detected at line 3.\nToo many entries for field 'Client'."},
      {"Client: a\nRoot: r\nBogus: x\n", "Error detected at line 3.\nUnknown field name 'Bogus'."},
      {"Client: a\nRoot: r\nLineEnd: dos\n",
       "Error detected at line 3.\nValue for field 'LineEnd' must be one of local/unix/mac/win/share."},
      {"Client: a\n\nView:\n\t//a/... //b/... //c/...\n",
       "Error detected at line 4.\nWrong number of words for field 'View'."},
      {"Client: a\nView:\n\t\"//a/... //b/...\n", "Error detected at line 4.\nNo matching end quote in '\"//a/... //b/...'."},
      {"Client: a\nbad line\n", "Error detected at line 2.\nSyntax error in 'bad'."},
      {"Client: a\n", "Error detected at line 2.\nMissing required field 'Root'."},
      {"# just a comment\n", "Error detected at line 2.\nMissing required field 'Client'."},
  };
  // One Spec serves every case, which relies on Parse leaving the spec unchanged.
  Spec s = Client();
  for (const Case& c : cases) {
    Parsed p;
    ParseInto(s, c.text, &p);
    EXPECT_TRUE(p.e.Test()) << c.text;
    EXPECT_EQ(p.e.Text().View(), c.msg) << c.text;
  }
  // Without validation only syntax counts.
  Parsed p;
  // A comment line stores nothing, so the dictionary stays empty.
  ParseInto(s, "# just a comment\n", &p, false);
  EXPECT_FALSE(p.e.Test());
  EXPECT_EQ(p.dict.Count(), 0);
}

TEST(SpecParse, DamagedInputNeverCrashes) {
  // Random bytes drawn from the characters the tokenizer cares about:
  // every outcome is a parse or an error with a line number.
  Spec s = Client();
  // The `sizeof - 1` keeps the terminating NUL out of the alphabet, so generated text never ends
  // early.
  const char alphabet[] = "Client:Root:View# \t\n\"\r:abc/.";
  unsigned seed = 12345;
  for (int round = 0; round < 2000; round++) {
    std::string text;
    // Lengths cycle from 0 to 59, so the empty input is tried too.
    int n = round % 60;
    for (int i = 0; i < n; i++) {
      // A linear congruential step with a fixed seed makes every run produce the same inputs.
      // Shifting right by 16 takes the higher, better-mixed bits.
      seed = seed * 1103515245u + 12345u;
      text.push_back(alphabet[(seed >> 16) % (sizeof alphabet - 1)]);
    }
    Parsed p;
    // Even rounds validate and odd rounds do not, so both paths see the damaged text.
    ParseInto(s, text.c_str(), &p, round % 2 == 0);
    if (p.e.Test()) {
      EXPECT_NE(p.e.Text().View().find("Error detected at line "), std::string_view::npos) << text;
    }
  }
}

TEST(SpecData, WordsSplitAndJoin) {
  std::vector<StrBuf> w;
  // Quotes group words and may enclose an empty word. A `#` inside a word does not start a comment
  // here, so "d#" stays the fourth word.
  SpecData::SplitWords(StrRef("  a \"b c\"  \"\" d#"), &w);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[1].View(), "b c");
  EXPECT_EQ(w[2].View(), "");
  StrBuf line;
  SpecData::JoinWords(w, &line);
  // JoinWords quotes any word that has a space, is empty or contains `#`, so splitting the line
  // again gives back the same words.
  EXPECT_EQ(line.View(), "a \"b c\" \"\" \"d#\"");
  SpecData::SplitWords(StrRef("1 2 3 4 5 6 7 8 9 10 11 12"), &w);
  // Twelve numbers must split into more than ten words, so the split is not capped at ten.
  EXPECT_GT(w.size(), 10u);  // never mistaken for a ten-word value
}

}  // namespace
