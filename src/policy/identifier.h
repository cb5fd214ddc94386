// The one check every user-supplied name goes through before it is stored
// or used: user, client, label, branch, depot, group and counter names, host
// fields and path patterns.  The caller's flag word says what it permits;
// the first broken rule is reported (the null-directory rule is reported
// and the scan goes on).  Blanks may be rewritten to "_" in place, even when
// an error follows.
#pragma once

class StrBuf;
class Error;

enum IdentBits {
  IdentBlankToUnderscore = 0x01,  // rewrite each blank as "_"
  IdentAllowEmpty = 0x02,
  IdentAllowSlash = 0x04,
  IdentNoPathChecks = 0x08,       // with slashes: skip "//" and "."/".." tests
  IdentAllowRevChars = 0x10,      // "@" and "#"
  IdentAllowWildcards = 0x20,     // "*" and "..."
  IdentAllowNumeric = 0x40,       // leading "-" and purely numeric names
  IdentLengthOnly = 0x80,         // as the whole word: only the length is tested
  IdentNoPositional = 0x100,      // refuse "%%" even with wildcards allowed
};

// The flag words callers use.
enum IdentWord {
  IdentCounter = 1,            // counter-like names: blanks rewritten, all else refused
  IdentFormName = 13,          // group and user names in their forms
  IdentProtectHost = 33,       // host field of a protections line
  IdentProtectName = 45,       // user or group of a protections line
  IdentEmptySlashNumeric = 70,
  IdentSlashNumeric = 76,
  IdentUserArg = 77,           // user and client names given to commands
  IdentUserArgEmpty = 79,      // the same where the argument may be empty
  IdentPath = 100,             // depot path patterns: views, triggers, type map
  IdentAnything = 128,
  IdentDepot = 265,            // depot names
};

constexpr int kIdentMaxLength = 1024;

void CheckIdentifier(StrBuf* id, int flags, Error* e);
