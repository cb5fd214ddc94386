// Arbitrary bytes into the journal reader.  Every entry it accepts must
// write back as a line that reads back to the same record; a cut last line
// is only ever reported when Next failed.
#include <cstdlib>

#include "db/journalfmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DbStringSource src{StrRef((const char*)data, (int)size)};
  DbJournalReader reader(&src);
  DbJournalEntry ent;
  Error e;
  const DbSchema& schema = DbSchema::Get();
  for (int n = 0; n < 10000 && reader.Next(&ent, &e); n++) {
    if (ent.op == JOP_MID || ent.op == JOP_END) continue;
    StrBuf line;
    DbJournalFmt::AppendRecord(&line, ent.op, StrRef(schema.Table(ent.table).name.c_str()),
                               ent.record);
    DbStringSource again{line};
    DbJournalReader r2(&again);
    DbJournalEntry back;
    Error e2;
    if (!r2.Next(&back, &e2) || back.table != ent.table || !back.record.Equals(ent.record))
      abort();
  }
  if (reader.Cut() && !e.Test()) abort();
  return 0;
}
