// SysProgress: progress lines on standard error during long offline work
// (checkpoints, restores), so that an administrator at a terminal sees the
// work advance.  Lines are printed only when standard error is a terminal,
// never into a redirected log or pipe, and at most one every few seconds:
//
//   Checkpointing: 1200000 records (db.rev)
//
// The interval is 3 seconds; KX_PROGRESS_EVERY=N sets N seconds (0 prints
// at every check, for tests).  Add is cheap: the clock is read only every
// 1024 records.
#pragma once

#include <string>

class SysProgress {
 public:
  explicit SysProgress(const char* what);
  // n more records of table `table`.
  void Add(const char* table, long long n = 1);
  // After the work: one closing line with the total, when any line was
  // printed.
  void Done();
  bool Enabled() const { return enabled_; }
  long long Total() const { return total_; }

 private:
  void Print(const char* table);
  std::string what_;
  bool enabled_;
  bool printed_ = false;
  int everyMs_ = 3000;
  long long total_ = 0;
  long long sinceCheck_ = 0;
  long long lastMs_ = 0;
};
