// DebugLevels: sixteen named debug levels, each starting at -1 (off).
// Code tests a level by comparing it with a threshold, for example
// DebugLevel(DebugArea::rpc) > 0.  Levels are set from "-v name=N" words
// (every name beginning with "name" gets N) or a bare "-v N" (all sixteen).
//
// DebugTrace is the one routine every trace line goes through: it writes
// to standard error, never standard output, which under inetd (-i) is the
// client's connection.
#pragma once

enum class DebugArea {
  db, diff, dm, dmc, ftp, handle, lbr, map, net, options, rcs, records, rpc,
  server, spec, track, count_
};

class DebugLevels {
 public:
  static constexpr int kCount = (int)DebugArea::count_;
  static const char* Name(int i);
  static int Get(DebugArea a) { return levels_[(int)a]; }
  static void Set(DebugArea a, int v) { levels_[(int)a] = v; }
  // Applies one "-v" word; returns false if the word named no level.
  static bool Apply(const char* word);
  static void Reset();

 private:
  static inline int levels_[kCount] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1};
};

inline int DebugLevel(DebugArea a) { return DebugLevels::Get(a); }

// printf-style trace to standard error.
void DebugTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
