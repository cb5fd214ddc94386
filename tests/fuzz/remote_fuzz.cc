// Arbitrary bytes as a remote server's answer row for each table a remote
// depot reads.  Whatever decodes must encode back to a value that decodes
// to the same record.
#include <cstdlib>

#include "dm/remote/dmremoterow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const DbSchema& schema = DbSchema::Get();
  StrRef value((const char*)data, (int)size);
  for (const char* name : {"db.rev", "db.change", "db.desc", "db.user"}) {
    const DbTableSchema& t = schema.Table(schema.Find(StrRef(name)));
    DbRecord r(&t.Current());
    if (!DmRemoteDecodeRow(t, value, &r)) continue;
    StrBuf again;
    DmRemoteEncodeRow(t, r, t.Current(), &again);
    DbRecord back(&t.Current());
    if (!DmRemoteDecodeRow(t, again, &back) || !back.Equals(r)) abort();
  }
  return 0;
}
