/*
 * Counts records and prints throttled progress lines to standard error, but only when it is a
 * terminal. The total grows even when printing is disabled. The clock is read once per 1024
 * records added since the last check, and a line is printed once everyMs_ has passed since the
 * previous print or since construction.
 */
#include "sys/progress.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

SysProgress::SysProgress(const char* what) : what_(what), enabled_(isatty(2) == 1) {
  const char* every = getenv("KX_PROGRESS_EVERY");
  // atoi turns a non-number into 0, which prints at every check.
  if (every && *every) everyMs_ = atoi(every) * 1000;
  if (everyMs_ < 0) everyMs_ = 0;
  lastMs_ = NowMs();
}

void SysProgress::Add(const char* table, long long n) {
  total_ += n;
  if (!enabled_) return;
  sinceCheck_ += n;
  if (sinceCheck_ < 1024) return;
  sinceCheck_ = 0;
  long long now = NowMs();
  if (now - lastMs_ < everyMs_) return;
  lastMs_ = now;
  Print(table);
}

void SysProgress::Print(const char* table) {
  fprintf(stderr, "%s: %lld records (%s)\n", what_.c_str(), total_, table);
  fflush(stderr);
  printed_ = true;
}

void SysProgress::Done() {
  if (!enabled_ || !printed_) return;
  fprintf(stderr, "%s: %lld records in all\n", what_.c_str(), total_);
  fflush(stderr);
  printed_ = false;
}
