// Revision records as the merge call-backs receive them: encoding and
// decoding, older record versions, and texts that are not one revision.
#include "dm/files/lbr_merge.h"

#include <gtest/gtest.h>

#include "db/dbschema.h"

namespace {

// Looks up the db.rev table schema by name in the global schema.
const DbTableSchema& RevTable() {
  const DbSchema& s = DbSchema::Get();
  return s.Table(s.Find(StrRef("db.rev")));
}

// Fills each field of a current-layout revision record, including a name with blanks and an at
// sign, a size above 32 bits and a 16-byte digest. It checks that the encoded text decodes to an
// equal record.
TEST(LbrMergeRecord, EncodedRecordDecodesToTheSameValues) {
  const DbRecordDesc& d = RevTable().Current();
  DbRecord r(&d);
  r.SetStrAt(d.Find("REdfile"), "//depot/odd name@1 x");
  r.SetIntAt(d.Find("RErev"), 3);
  r.SetIntAt(d.Find("REtype"), 0x20);
  r.SetIntAt(d.Find("REchange"), 12);
  // 5000000000 exceeds 32 bits, so the size must survive as a 64-bit value.
  r.SetIntAt(d.Find("REsize"), 5000000000LL);
  unsigned char digest[16];
  // Digest bytes are i*17, giving sixteen distinct bytes from 0 up to 255.
  for (int i = 0; i < 16; i++) digest[i] = (unsigned char)(i * 17);
  r.SetOctetsAt(d.Find("REdigest"), digest);
  r.SetStrAt(d.Find("REafile"), "depot/odd name@1 x");
  r.SetStrAt(d.Find("REarev"), "1.3");
  r.SetIntAt(d.Find("REatype"), 3);

  StrBuf text;
  DmEncodeRevRecord(StrRef("db.rev"), r, &text);
  DbRecord back;
  Error e;
  ASSERT_TRUE(DmDecodeRevRecord(text, &back, &e)) << text.Text();
  EXPECT_FALSE(e.Test());
  EXPECT_TRUE(back.Equals(r)) << text.Text();
}

// A record of an older table version is decoded into the current descriptor, and the field that
// version lacks is left at zero.
TEST(LbrMergeRecord, OlderVersionIsReadIntoTheCurrentLayout) {
  // Version 6 has no REalazy.
  StrBuf text(
      "@pv@ 6 @db.rev@ @//depot/f@ 2 0 1 5 0 0 00000000000000000000000000000000 4 0 "
      "@depot/f@ @1.2@ 0 \n");
  DbRecord r;
  Error e;
  ASSERT_TRUE(DmDecodeRevRecord(text, &r, &e));
  EXPECT_EQ(r.Desc(), &RevTable().Current());
  EXPECT_EQ(r.Str("REarev", &e), "1.2");
  EXPECT_EQ(r.Int("REsize", &e), 4);
  EXPECT_EQ(r.Int("REalazy", &e), 0);
}

// Decoding must fail and set an error for empty text, junk, another table's record, a marker that
// is not a record, a cut-short record and two whole records together.
TEST(LbrMergeRecord, TextsThatAreNotOneRevisionAreRefused) {
  const std::string rev =
      "@pv@ 7 @db.rev@ @//depot/f@ 2 0 1 5 0 0 00000000000000000000000000000000 0 0 0 "
      "@depot/f@ @1.2@ 0 \n";
  const char* const bad[] = {
      "",
      "garbage",
      "@pv@ 0 @db.counters@ @change@ 1 \n",  // another table
      "@ex@ 12 1700000000 \n",                // a transaction marker
      "@pv@ 7 @db.rev@ @//depot/f@ 2 \n",     // cut short
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    DbRecord r;
    Error e;
    EXPECT_FALSE(DmDecodeRevRecord(StrRef(text), &r, &e));
    EXPECT_TRUE(e.Test());
  }
  DbRecord r;
  Error e;
  // Two valid records back to back are refused, because the text must hold exactly one.
  EXPECT_FALSE(DmDecodeRevRecord(StrBuf((rev + rev).c_str()), &r, &e));
  EXPECT_TRUE(e.Test());
}

}  // namespace
