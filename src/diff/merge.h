// Merge: the three-way merge of base (the common ancestor), theirs (leg 1)
// and yours (leg 2), streamed as tagged pieces of text.
//
// Three analyses, without the fast flag: df1 base x theirs, df2 base x
// yours, df3 theirs x yours.  The walk keeps a position (element index) in
// each file and, per analysis, a walker on its current snake.  Each outer
// step classifies one region:
//
//   type 0 end, 1 theirs (only theirs changed), 2 yours, 3 both (the same
//   change on both sides), 4 conflict, 5 common
//
// and emits the region's texts (the span of each file between its old and
// new position) with these tags (MergeBit* values; 0 = not emitted; empty
// texts are never emitted):
//
//   type        base   theirs  yours
//   1 theirs    0x05   0x0a    -
//   2 yours     0x03   -       0x0c
//   3 both      0x01   0x0e    -
//   4 conflict  0x11   0x1a    0x1c
//   5 common    0x0f   -       -
//
// A region other than common is preceded by a separator: tag 0x0f with no
// text.  Concatenating the texts that carry a file's bit reproduces that
// file exactly; the texts with MergeBitResult are the merge, with both
// sides' texts where MergeBitConflict marks a conflict.
//
// Walk states (Read drives them):
//   loaded   -> walking   on the first Read
//   walking  -> walking   per region (pieces queued, handed out by Read)
//   walking  -> finished  when all three positions are at their ends; Read
//                         then returns 0 for ever
// Inside one step: bits -> table state -> refinement -> advances; a
// conflict region goes on joining following steps (see merge.cc).
#pragma once

#include <deque>
#include <memory>

#include "diff/analysis.h"
#include "diff/difffile.h"
#include "diff/diffflags.h"
#include "diff/sequence.h"

enum MergeBits {
  MergeBitBase = 1,
  MergeBitTheirs = 2,
  MergeBitYours = 4,
  MergeBitResult = 8,
  MergeBitConflict = 16,
};

enum class MergeRegion { end = 0, theirs = 1, yours = 2, both = 3, conflict = 4, common = 5 };

// Walk states, in their numeric order.
enum class MergeState {
  ALL, ALL1, ALL2, BOTH, BOTHX, CONF, DEL1, DEL2, DELB, DELB1, DELB2, EDIT1, EDIT2,
  EDITC1, EDITC2, INSX1, INSX2, INSY1, INSY2, INS12, INSX12, INSY12, INS1, INS2,
  INSC1, INSC2, INSC3, INSC4, INSC5, INSC6, count_
};

const char* MergeStateName(MergeState s);

class Merge {
 public:
  Merge();
  ~Merge();
  Merge(const Merge&) = delete;
  Merge& operator=(const Merge&) = delete;

  // Loads the three files with the flags' sequence kind and analyses them.
  // A file that cannot be read sets the error and leaves nothing to Read.
  void Load(const StrPtr& base, const StrPtr& theirs, const StrPtr& yours,
            const DiffFlags& flags, int lineEndMode, DiffFileReader* reader, Error* e);
  void Load(const StrPtr& base, const StrPtr& theirs, const StrPtr& yours,
            const DiffFlags& flags, int lineEndMode, Error* e) {
    Load(base, theirs, yours, flags, lineEndMode, DefaultDiffFileReader(), e);
  }
  // The same for contents in memory.
  void LoadTexts(const StrPtr& base, const StrPtr& theirs, const StrPtr& yours,
                 const DiffFlags& flags, int lineEndMode);

  // Fills buf with up to maxLength bytes of the next piece and returns its
  // tag (MergeBit* bits); a piece longer than maxLength comes over several
  // calls with the same tag; a separator is tag 0x0f with *length 0.
  // Returns 0 when the merge is finished.
  int Read(char* buf, int maxLength, int* length);

  // Counts of regions by type (after the walk), for callers' summaries.
  int Regions(MergeRegion t) const { return regionCount_[(int)t]; }

 private:
  struct Walker {
    const char* name;
    int fa, fb;  // files compared: 0 base, 1 theirs, 2 yours
    const std::vector<Snake>* snakes;
    size_t i;
    Snake cur;
  };
  struct Step {
    MergeState table;  // state from the bits
    MergeState state;  // after refinement
    MergeRegion type;
    int adv[3];
    bool Advances() const { return adv[0] || adv[1] || adv[2]; }
  };
  struct Piece {
    int tag;
    int file;  // -1 for a separator
    int from, to;  // byte offsets
  };

  void Start();
  void SyncWalker(Walker* w);
  Step Look();
  void Advance(const Step& s);
  bool AtEnd() const;
  void NextRegion();
  void Emit(MergeRegion type, const int* from);
  void DebugStep(const Step& s);

  std::unique_ptr<Sequence> seq_[3];
  std::unique_ptr<DiffAnalysis> df_[3];
  Walker walk_[3];
  int pos_[3] = {0, 0, 0};
  int lineEndMode_ = 0;
  bool loaded_ = false;
  bool started_ = false;
  bool finished_ = false;
  std::deque<Piece> pieces_;
  int regionCount_[6] = {0, 0, 0, 0, 0, 0};
};
