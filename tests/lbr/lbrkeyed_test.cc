/*
 * Checks keyword expansion and contraction. An LbrKeywords dictionary set to one revision's path,
 * revision, change, time and author drives a KeywordFilter. The filter is fed text in every piece
 * size from 1 to 7, so a keyword split across Feed calls must come out the same as one fed whole.
 * The cases cover each keyword form, '$' in values written as '&#36;', text that only looks like a
 * keyword, the Id-only type, and special revision, change and date values. They also cover
 * LbrKeyed wrapping an archive so that writes contract keywords and reads expand them.
 */
#include "lbr/lbrkeyed.h"

#include "lbr/lbrfile.h"
#include "lbrtest.h"

namespace {

LbrKeywords Expanding(FileType type) {
  LbrKeywords k(type);
  // The '$' in the path and in the author makes the cases below expect the '&#36;' form. Time
  // 1000000000 is expected to print as 2001/09/09 01:46:40 in UTC.
  k.SetRevision(StrRef("//depot/a$b.c"), 3, 42, 1000000000, StrRef("jo$e"));
  return k;
}

// Feeds text in pieces of every size from 1 to 7 and checks each gives the
// same result as feeding it whole.
std::string Filter(const LbrKeywords& dict, const std::string& in) {
  std::string whole;
  for (size_t piece = 0; piece <= 7; piece++) {
    KeywordFilter f(&dict);
    StrBuf out;
    // Piece 0 stands for one whole feed. A step past the input's end makes the loop run once with
    // the full length, and that output becomes the reference each later piece size is compared
    // with.
    size_t step = piece ? piece : in.size() + 1;
    for (size_t i = 0; i < in.size(); i += step)
      f.Feed(in.data() + i, (int)std::min(step, in.size() - i), &out);
    // Finish flushes text still held back as a possible keyword start, for example the trailing
    // '$Id' in 'end $Id'.
    f.Finish(&out);
    if (piece == 0)
      whole.assign(out.Text(), (size_t)out.Length());
    else
      EXPECT_EQ(std::string(out.Text(), (size_t)out.Length()), whole) << "piece " << piece;
  }
  return whole;
}

TEST(KeywordTest, ExpansionForms) {
  // The Date and DateTime cases expect UTC wall-clock text, so the zone is pinned before any
  // formatting.
  setenv("TZ", "UTC", 1);
  tzset();
  LbrKeywords k = Expanding(FT_KEYWORD_ALL);
  const std::string id = "$Id: //depot/a&#36;b.c#3 $";
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"$Id$", id},
      {"$Id:anything$", id},
      {"$Id: x $", id},
      {"a $Header$ b\n", "a $Header: //depot/a&#36;b.c#3 $ b\n"},
      {"$Id\n$Id$", "$Id\n" + id},
      {"$Nosuch$Id$", "$Nosuch" + id},
      {"$File$ $Revision$ $Change$", "$File: //depot/a&#36;b.c $ $Revision: #3 $ $Change: 42 $"},
      {"$Date$ $DateTime$", "$Date: 2001/09/09 $ $DateTime: 2001/09/09 01:46:40 $"},
      {"$Author$", "$Author: jo&#36;e $"},
      {"cost $5 and $6", "cost $5 and $6"},
      {"end $Id", "end $Id"},
      {"$$Id$$", "$" + id + "$"},
  };
  for (const Case& c : cases) EXPECT_EQ(Filter(k, c.in), c.out) << c.in;

  // A NUL inside gives up like a newline.
  std::string withNul("$Id\0$Id$", 8);
  // The expected text is also built with an explicit length, 4, so that '$Id' followed by its NUL
  // survives the conversion to std::string.
  EXPECT_EQ(Filter(k, withNul), std::string("$Id\0", 4) + id);
}

TEST(KeywordTest, IdOnlyTypesAndSpecialValues) {
  LbrKeywords ko = Expanding(FT_KEYWORD_ID);
  // With the Id-only type only $Id$ expands; $Author$ and $File$ pass through bare.
  EXPECT_EQ(Filter(ko, "$Id$ $Author$ $File$"), "$Id: //depot/a&#36;b.c#3 $ $Author$ $File$");
  LbrKeywords k(FT_KEYWORD_ALL);
  k.SetRevision(StrRef("//d/f"), 0, 0, 0, StrRef("u"));
  // Revision 0 and change 0 print as '#none' and 'default' rather than as numbers.
  EXPECT_EQ(Filter(k, "$Revision$ $Change$"), "$Revision: #none $ $Change: default $");
  // A date the calendar cannot hold prints as the epoch's.
  LbrKeywords far(FT_KEYWORD_ALL);
  far.SetRevision(StrRef("//d/f"), 1, 1, 0x7fffffffffffffffLL, StrRef("u"));
  EXPECT_EQ(Filter(far, "$Date$ $DateTime$"), "$Date: 1970/01/01 $ $DateTime: 1970/01/01 00:00:00 $");
}

TEST(KeywordTest, ContractionGivesBareForms) {
  LbrKeywords c(FT_KEYWORD_ALL);
  // Contraction strips the value from known keywords only. '$Nope: 1 $' is not a keyword, so it
  // stays as written.
  EXPECT_EQ(Filter(c, "x $Id: //depot/a#3 $ y $Author: jo $ $Nope: 1 $\n"),
            "x $Id$ y $Author$ $Nope: 1 $\n");
}

// Through an archive: contraction on write, expansion on read, with the
// keyword split across the 4096-byte block boundary.
TEST(KeywordTest, ArchiveWrapper) {
  TestDir dir;
  // With 4094 'x' bytes, '$Id: stale $' straddles the boundary: its first two bytes end the first
  // 4096-byte piece passed to Store, and the rest begin the second.
  std::string body(4094, 'x');
  body += "$Id: stale $\n";
  Error e;
  {
    auto inner = std::make_unique<LbrBinary>(StrRef((dir / "f").c_str()), StrRef("1.1"));
    LbrKeyed w(std::move(inner), LbrKeywords(FT_KEYWORD_ALL));
    Store(&w, body, &e, 4096);
  }
  // e is checked only after the writer's scope has closed, so the writer and its archive are
  // destroyed before the stored file is read.
  ASSERT_FALSE(e.Test()) << Text(e);
  // The revision is stored under the ',d' directory beside the archive name, with the keyword
  // contracted to its bare form.
  EXPECT_EQ(ReadFile(dir / "f,d/1.1"), std::string(4094, 'x') + "$Id$\n");
  auto inner = std::make_unique<LbrBinary>(StrRef((dir / "f").c_str()), StrRef("1.1"));
  LbrKeywords k(FT_KEYWORD_ALL);
  k.SetRevision(StrRef("//d/f"), 1, 5, 0, StrRef("u"));
  LbrKeyed r(std::move(inner), k);
  // Reading 10 bytes at a time also splits the stored bare $Id$ across Read calls. Change 5, given
  // to SetRevision, does not appear in the Id form.
  EXPECT_EQ(Load(&r, &e, 10), std::string(4094, 'x') + "$Id: //d/f#1 $\n");
}

}  // namespace
