// Feeds arbitrary bytes to the readers of the local file layer that take
// outside input: the gzip stream reader (in pieces of varying size, so the
// header and trailer are cut at every place) and the AppleSingle/Double
// splitter and combiner.  Each must end with output or a message, never by
// touching memory outside its buffers.
#include <cstddef>
#include <cstdint>

#include "support/error.h"
#include "sys/applefork.h"
#include "sys/gzipstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size; the rest is the stream.
  int piece = 1 + data[0] % 64;
  const char* in = (const char*)data + 1;
  int len = (int)size - 1;

  Error e;
  GzipInflater inf;
  inf.Init(&e);
  char out[4096];
  long total = 0;
  for (int off = 0; off < len && !e.Test() && !inf.Done(); off += piece) {
    int n = len - off < piece ? len - off : piece;
    inf.SetInput(in + off, n);
    while (!e.Test()) {
      int got = inf.Produce(out, (int)sizeof out, &e);
      if (got <= 0) break;
      total += got;
      if (total > (64 << 20)) return 0;  // a bomb: enough
    }
  }
  if (!e.Test()) inf.Finish(&e);

  StrRef s(in, len);
  Error ae;
  AppleForkSplit split;
  split.Split(s, &ae);
  Error ce;
  AppleForkCombine combine;
  combine.Combine(s, len, &ce);
  return 0;
}
