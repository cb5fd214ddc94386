// EnvCache: environment look-ups made once per name and remembered (found
// or not) for the life of the process.  A variable that is set but empty
// counts as unset.
#pragma once

class EnvCache {
 public:
  // The value of name, or nullptr when unset or empty.
  static const char* Get(const char* name);
  // Forgets every cached answer (tests that change the environment).
  static void Reset();
};
