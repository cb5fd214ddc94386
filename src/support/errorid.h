// ErrorId: a static, immutable message record {code, template}.  The code
// packs, from the most significant bit:
//
//   bits 31-28  severity   (ErrorSeverity)
//   bits 27-24  argument count (informational)
//   bits 23-16  generic    (ErrorGeneric: the kind of failure)
//   bits 15-10  subsystem  (ErrorSubsystem)
//   bits  9-0   code within the subsystem
//
// The low 16 bits (subsystem and code) are an id's unique code.  Each
// subsystem's messages form one table (a struct of static ErrorIds); the
// codes inside one subsystem must not collide.
#pragma once

enum ErrorSeverity {
  E_EMPTY = 0,
  E_INFO = 1,
  E_WARN = 2,
  E_FAILED = 3,
  E_FATAL = 4,
};

enum ErrorGeneric {
  EV_NONE = 0x00,
  EV_USAGE = 0x01,
  EV_UNKNOWN = 0x02,
  EV_CONTEXT = 0x03,
  EV_ILLEGAL = 0x04,
  EV_NOTYET = 0x05,
  EV_PROTECT = 0x06,
  EV_EMPTY = 0x11,
  EV_FAULT = 0x21,
  EV_CLIENT = 0x22,
  EV_ADMIN = 0x23,
  EV_CONFIG = 0x24,
  EV_UPGRADE = 0x25,
  EV_COMM = 0x26,
  EV_TOOBIG = 0x27,
};

enum ErrorSubsystem {
  ES_OS = 0,
  ES_SUPP = 1,
  ES_LBR = 2,
  ES_RPC = 3,
  ES_DB = 4,
  ES_DM = 6,
  ES_SERVER = 7,
  ES_HELP = 10,
  ES_SPEC = 11,
};

struct ErrorId {
  int code;
  const char* fmt;

  int Severity() const { return (code >> 28) & 0xf; }
  int ArgCount() const { return (code >> 24) & 0xf; }
  int Generic() const { return (code >> 16) & 0xff; }
  int Subsystem() const { return (code >> 10) & 0x3f; }
  int SubCode() const { return code & 0x3ff; }
  int UniqueCode() const { return code & 0xffff; }
};

constexpr int ErrorCode(int sev, int argc, int generic, int subsys, int code) {
  return (int)(((unsigned)sev << 28) | ((unsigned)argc << 24) |
               ((unsigned)generic << 16) | ((unsigned)subsys << 10) |
               (unsigned)code);
}

// Declares a message: KX_MSG(sev, argc, generic, subsystem, code, "text").
#define KX_MSG(sev, argc, gen, sub, num, text) \
  ErrorId { ErrorCode(sev, argc, gen, sub, num), text }
