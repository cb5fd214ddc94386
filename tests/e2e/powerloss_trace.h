// The record format of the power-loss trace, shared by the recording
// library (powerloss_shim.cc) and the simulator that reads it
// (powerloss.cc); the shim's header describes each kind.
#pragma once

#include <stdint.h>

enum PlRecordKind : uint32_t {
  kPlUnknown = 0,
  kPlCreate = 1,
  kPlWrite = 2,
  kPlTruncate = 3,
  kPlSyncBegin = 4,
  kPlSyncEnd = 5,
  kPlRename = 6,
  kPlLink = 7,
  kPlUnlink = 8,
};

struct PlRecordHeader {
  uint32_t length;  // of the whole record, this header included
  uint32_t kind;
  int32_t pid;
  uint32_t zero;
  uint64_t inode;
  uint64_t a;
  uint64_t b;
};
static_assert(sizeof(PlRecordHeader) == 40, "the trace's header is 40 bytes");
