// Journal line format: writing records and markers, reading words and
// entries back, and every malformed-input message.
#include "db/journalfmt.h"

#include <gtest/gtest.h>

#include "db/msgdb.h"

namespace {

// Looks a table schema up by name; the result of Find goes straight to Table unchecked, so only
// names the schema has may be passed.
const DbTableSchema& T(const char* name) {
  const DbSchema& s = DbSchema::Get();
  return s.Table(s.Find(StrRef(name)));
}

// The expected text shows the layout: the opcode word, record version 0, the table name, then the
// fields in order, each word followed by one space. Strings are wrapped in @, numbers are bare,
// and a newline ends the line.
TEST(JournalFmtTest, CounterLine) {
  const DbTableSchema& t = T("db.counters");
  DbRecord r(&t.Current());
  r.SetStrAt(0, "journal");
  r.SetIntAt(1, 7);
  StrBuf out;
  DbJournalFmt::AppendRecord(&out, JOP_PUT, StrRef("db.counters"), r);
  EXPECT_STREQ(out.Text(), "@pv@ 0 @db.counters@ @journal@ 7 \n");
  // Clearing the buffer means the next check sees only the two marker lines. Each marker is its
  // opcode followed by its two numbers.
  out.Clear();
  DbJournalFmt::AppendMarker(&out, JOP_END, 123, 456);
  DbJournalFmt::AppendMarker(&out, JOP_MID, 1, 2);
  EXPECT_STREQ(out.Text(), "@ex@ 123 456 \n@mx@ 1 2 \n");
}

TEST(JournalFmtTest, EveryTypeRoundTrips) {
  const DbTableSchema& t = T("db.rev");
  DbRecord r(&t.Current());
  // The name holds @ signs and a newline. In the expected text each @ inside the quoted word is
  // doubled (so "@@c" becomes "@@@@c"), and the newline is written as is.
  r.SetStrAt(0, "//depot/a@b @@c\nd");
  r.SetIntAt(1, -3);
  r.SetIntAt(3, 200);
  unsigned char dig[16];
  // Each byte value is used twice: i = 0,1 give F0, i = 2,3 give F1, and so on up to F7. That
  // yields the paired hex run checked below.
  for (int i = 0; i < 16; i++) dig[i] = (unsigned char)(0xF0 + i / 2);
  r.SetOctetsAt(7, dig);
  // -(1 << 40) is -1099511627776, and it is written in decimal.
  r.SetIntAt(8, -(1LL << 40));
  r.SetStrAt(12, "");
  StrBuf out;
  DbJournalFmt::AppendRecord(&out, JOP_REPLACE, StrRef("db.rev"), r);
  EXPECT_NE(strstr(out.Text(), "@//depot/a@@b @@@@c\nd@ -3 "), nullptr) << out.Text();
  EXPECT_NE(strstr(out.Text(), " F0F0F1F1F2F2F3F3F4F4F5F5F6F6F7F7 -1099511627776 "), nullptr);
  // The empty string set at field 12 shows up as an empty quoted word, "@@".
  EXPECT_NE(strstr(out.Text(), " @@ "), nullptr);

  const DbTableSchema& tt = T("db.traits");
  DbRecord b(&tt.Current());
  b.SetIntAt(0, 4);
  b.SetStrAt(1, "x");
  b.SetStrAt(3, StrRef("\x01\xab", 2));
  DbJournalFmt::AppendRecord(&out, JOP_DELETE, StrRef("db.traits"), b);
  // b0 sets only field 1. It is the VERIFY line, and only its round trip is checked, not its text.
  DbRecord b0(&tt.Current());
  b0.SetStrAt(1, "empty");
  DbJournalFmt::AppendRecord(&out, JOP_VERIFY, StrRef("db.traits"), b0);
  // This is the DELETE line for b. The unset field 2 prints 0, and the two-byte octet field prints
  // as its length, 2, followed by the hex of its bytes.
  EXPECT_NE(strstr(out.Text(), "@dv@ 0 @db.traits@ 4 @x@ 0 2 01AB \n"), nullptr);

  // The reader gets the same buffer back, which holds the REPLACE, DELETE and VERIFY lines in that
  // order.
  DbStringSource src(out);
  DbJournalReader rd(&src);
  DbJournalEntry ent;
  Error e;
  ASSERT_TRUE(rd.Next(&ent, &e)) << e.Text().Text();
  EXPECT_EQ(ent.op, JOP_REPLACE);
  // Entry line numbers start at 1 and name the line where the entry begins.
  EXPECT_EQ(ent.line, 1);
  EXPECT_TRUE(ent.record.Equals(r));
  ASSERT_TRUE(rd.Next(&ent, &e));
  EXPECT_EQ(ent.op, JOP_DELETE);
  EXPECT_EQ(ent.line, 3);  // the name above held a newline
  EXPECT_TRUE(ent.record.Equals(b));
  ASSERT_TRUE(rd.Next(&ent, &e));
  EXPECT_EQ(ent.op, JOP_VERIFY);
  EXPECT_TRUE(ent.record.Equals(b0));
  // At the end of clean input Next returns false and leaves the Error unset. This tells a normal
  // end apart from a failure.
  EXPECT_FALSE(rd.Next(&ent, &e));
  EXPECT_FALSE(e.Test());
}

TEST(JournalFmtTest, OlderSpellingsAndVersions) {
  // An old db.have record (version 0 has no HAtype) read into version 2.
  const char* text =
      "@put@ 0 @db.have@ @//c/f@ @//depot/f@ 3 \n"
      "@ex@ 77 1000 \n"
      "@del@ 2 @db.have@ @//c/g@ @//depot/g@ 1 5 \n";
  DbStringSource src{StrRef(text)};
  DbJournalReader rd(&src);
  DbJournalEntry ent;
  Error e;
  ASSERT_TRUE(rd.Next(&ent, &e)) << e.Text().Text();
  EXPECT_EQ(ent.op, JOP_PUT);
  // A version-0 line is upgraded into the current layout, version 2.
  EXPECT_EQ(ent.record.Desc()->version, 2);
  EXPECT_EQ(ent.record.StrAt(1), "//depot/f");
  EXPECT_EQ(ent.record.IntAt(2), 3);
  // Version 0 has no HAtype, so the upgraded record holds 0 at index 3.
  EXPECT_EQ(ent.record.IntAt(3), 0);
  ASSERT_TRUE(rd.Next(&ent, &e));
  EXPECT_EQ(ent.op, JOP_END);
  // The first number of an @ex@ marker becomes the entry's pid.
  EXPECT_EQ(ent.pid, 77);
  ASSERT_TRUE(rd.Next(&ent, &e));
  EXPECT_EQ(ent.op, JOP_DELETE);
  EXPECT_EQ(ent.record.IntAt(3), 5);
}

// Each input is read until Next fails. The test then checks the error text and whether the reader
// reports the input as cut off mid-entry.
TEST(JournalFmtTest, BadInputMessages) {
  struct Case {
    const char* text;
    const char* message;
    bool cut = false;  // the input ended inside the entry
  } cases[] = {
      {"@zz@ 0 @db.counters@ @a@ 1 \n", "Bad opcode 'zz' journal record!"},
      {"garbage\n", "Bad opcode 'garbage' journal record!"},
      {"@pv@ 0 @db.counters@ @a@x 1 \n", "Bad quoting in journal file at line 1!"},
      {"\n\n@pv@ 0 @db.counters@ @a\nb@x 1 \n", "Bad quoting in journal file at line 4!"},
      {"@pv@ @db.counters@ @a@ 1 \n", "Missing version number in journal record!"},
      {"@ver@ @db.counters@ @a@ 1 \n", "Missing table version in journal record!"},
      {"@pv@ 0 \n", "Missing table name in journal record!", true},
      {"@pv@ 0 @db.nosuch@ @a@ 1 \n", "Table db.nosuch not known!"},
      {"@pv@ 9 @db.counters@ @a@ 1 \n", "Record version not known in journal record!"},
      {"@ex@ 0 5 \n", "Bad transaction marker!"},
      {"@mx@ 12 \n@pv@ 0 @db.counters@ @a@ 1 \n", "Bad transaction marker!"},
      {"@pv@ 0 @db.counters@ @a@ 1234567890123456789012345 \n", "Word too big for a number!"},
      {"@pv@ 0 @db.counters@ @a@ 12x \n", "Bad number '12x' in journal record!"},
      {"@pv@ 0 @db.counters@ @abc", "End of input in middle of word!", true},
      {"@pv@ 0 @db.counters@ @a@ 1", "End of input in middle of word!", true},
      {"@pv@ 0 @db.counters@ @a@ ", "End of input in middle of word!", true},
      {"@pv@ 7 @db.rev@ @f@ 1 0 0 0 0 0 ABC 0 0 0 @@ @@ 0 \n", "Octet stream size mismatch!"},
      {"@pv@ 0 @db.traits@ 1 @n@ 0 3 0102 \n", "Octet stream size mismatch!"},
  };
  // A case whose first line is good, if any, is read past by the loop, so the error checked always
  // comes from the failing entry.
  for (const Case& c : cases) {
    DbStringSource src{StrRef(c.text)};
    DbJournalReader rd(&src);
    DbJournalEntry ent;
    Error e;
    bool ok = true;
    while (ok) ok = rd.Next(&ent, &e);
    EXPECT_TRUE(e.Test()) << c.text;
    EXPECT_STREQ(e.Text().Text(), c.message) << c.text;
    // Cut is true only for the cases marked true above, all of them inputs that stop before the
    // entry's newline.
    EXPECT_EQ(rd.Cut(), c.cut) << c.text;
  }
}

TEST(JournalFmtTest, WordLongerThanBuffer) {
  StrBuf text("@");
  // The quoted word holds 3000 × 10 = 30000 characters.
  for (int i = 0; i < 3000; i++) text.Append("abcdefghij");
  text.Append("@ ");
  DbStringSource src(text);
  DbJournalReader rd(&src);
  StrBuf w;
  Error e;
  // A limit of 1000 is below 30000, so Word fails and reports the buffer error.
  EXPECT_FALSE(rd.Word(&w, 1000, &e));
  EXPECT_STREQ(e.Text().Text(), "Word too big for buffer!");
  // Spanning many 1024-byte blocks is fine when it fits.
  DbStringSource src2(text);
  // With 1024 as the second argument, the 30000-character word is read across about 30 blocks.
  DbJournalReader rd2(&src2, 1024);
  Error e2;
  ASSERT_TRUE(rd2.Word(&w, 100000, &e2));
  // The length counts only the characters between the quotes.
  EXPECT_EQ(w.Length(), 30000);
}

}  // namespace
