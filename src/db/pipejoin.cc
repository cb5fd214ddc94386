/*
 * Runs a join as a small interpreter. Each kind's row in kKinds holds six instruction lists, one
 * per continuation, and Get executes the current list from pc_ until a Return yields a record,
 * Done stops, or an error ends it. Compare is the only jump: it picks the next list from the two
 * valid flags and the match comparison. Once the right input has rejected too many rows, the rows
 * of the "Left" kind replace the join's own. prog_, pc_, valid_ and rec_ persist between calls, so
 * the next Get resumes just after the Return that produced the previous record. Build shapes the
 * output according to the kind's output column.
 */
#include "db/pipejoin.h"

#include <cassert>
#include <cstdio>
#include <string>

#include "db/msgpipe.h"
#include "support/debug.h"

namespace {

// The values index kOpNames; END (-1) ends each list.
enum Op { P1 = 0, P2, S1, S2, CMP, R1, R2, R12, DONE, END = -1 };
const char* const kOpNames[] = {"Probe1", "Probe2", "Scan1", "Scan2", "Compare",
                                "Return1", "Return2", "Return12", "Done"};

// Continuation indexes.
enum { kStart = 0, kOnly1Invalid, kOnly2Invalid, kBefore, kAfter, kEqual, kConts };

// Rows are indexed by DbJoinKind and must follow the enum's order. Each list is indexed by the
// continuation enum; six slots hold the longest list (five instructions) plus END.
struct KindRow {
  const char* name;
  int output;  // 1 left, 2 right, 3 left and right
  int prog[kConts][6];
};

// Trace of "Probe" with left keys 1,2 and right key 2: Start reads left 1, positions the right
// input at 1 and reads 2, so left is before right; R1 returns 1 alone and S1 reads left 2; the
// values are equal, so R12 returns the pair; S1 hits the end, and Compare then jumps to
// only-1-invalid, which is Done.
const KindRow kKinds[] = {
    {"Subst", 2,
     {{S1, P2, CMP, END}, {DONE, END}, {DONE, END}, {S1, P2, CMP, END}, {S2, CMP, END},
      {R12, S2, CMP, END}}},
    {"Subst2", 2,
     {{S1, P2, CMP, END}, {DONE, END}, {S1, P2, CMP, END}, {S1, P2, CMP, END}, {P2, CMP, END},
      {R12, S2, CMP, END}}},
    {"Subst3", 2,
     {{S1, P2, CMP, END}, {DONE, END}, {S1, P2, CMP, END}, {P1, CMP, END}, {P2, CMP, END},
      {R12, S2, CMP, END}}},
    {"Subst4", 2,
     {{S1, P2, CMP, END}, {DONE, END}, {S1, P2, CMP, END}, {S1, P2, CMP, END},
      {S1, P2, CMP, END}, {R12, S2, CMP, END}}},
    {"Probe", 3,
     {{S1, P2, CMP, END}, {DONE, END}, {R1, S1, CMP, END}, {R1, S1, CMP, END}, {P2, CMP, END},
      {R12, S1, P2, CMP, END}}},
    {"Unsorted", 3,
     {{S1, P2, CMP, END}, {DONE, END}, {R1, S1, P2, CMP, END}, {R1, S1, P2, CMP, END},
      {P2, CMP, END}, {R12, S1, P2, CMP, END}}},
    {"Left", 1,
     {{S1, CMP, END}, {DONE, END}, {R1, S1, CMP, END}, {DONE, END}, {DONE, END}, {DONE, END}}},
};

// Gives the type word used in the combined layout text; any other type is written as text.
const char* TypeName(int t) {
  switch (t) {
    case DFT_INT32: return "int32";
    case DFT_BYTE: return "byte";
    case DFT_INT64: return "int64";
    case DFT_INT32X: return "int32x";
    case DFT_OCTETS: return "octets";
    case DFT_BLOB: return "blob";
    case DFT_NAME: return "name";
    default: return "text";
  }
}

}  // namespace

const char* DbPipeJoin::KindName(DbJoinKind k) { return kKinds[k].name; }

DbPipeJoin::DbPipeJoin(DbPipe* left, DbPipe* right, const char* match, DbJoinKind kind, Error* e,
                       DbPairTest* test)
    : DbPipe(nullptr), rec_{DbRecord(left->Desc()), DbRecord(right->Desc())}, kind_(kind), test_(test) {
  in_[0].reset(left);
  in_[1].reset(right);
  match_.Parse(*left->Desc(), *right->Desc(), match, e);
  switch (kKinds[kind].output) {
    case 1: desc_ = left->Desc(); break;
    case 2: desc_ = right->Desc(); break;
    default: {
      // The left fields followed by the right ones; a right field whose
      // name the left already uses gets a "2" appended.
      std::string list;
      const DbRecordDesc* d[2] = {left->Desc(), right->Desc()};
      for (int s = 0; s < 2; s++)
        for (const DbField& f : d[s]->fields) {
          std::string name = f.name;
          // For example, left "path, rev" and right "path, type" give the fields path, rev, path2,
          // type. The right fields then start at index n0, which Build relies on.
          if (s == 1 && d[0]->Find(name.c_str()) >= 0) name += "2";
          if (!list.empty()) list += ", ";
          list += name + " " + TypeName(f.type);
        }
      both_ = std::make_unique<DbRecordDesc>();
      both_->Build(list.c_str(), 0, 0, e);
      desc_ = both_.get();
    }
  }
  prog_ = kKinds[kind].prog[kStart];
  // valid_[0] keeps its initial true value.
  valid_[1] = kind != DJK_LEFT;  // a plain "Left" join never reads the right input
}

void DbPipeJoin::Trace(const char* op) const {
  if (Traced()) DebugTrace("%s %s %s\n", Name(), kKinds[kind_].name, op);
}

bool DbPipeJoin::Read(int i, Error* e) {
  bool got = in_[i]->Get(&rec_[i], e);
  if (Traced()) {
    if (got) {
      StrBuf t;
      DbFormatRecord(rec_[i], &t);
      DebugTrace("%s S%d get: %s\n", Name(), i + 1, t.Text());
    } else {
      DebugTrace("%s S%d end\n", Name(), i + 1);
    }
  }
  return got;
}

// which is a bit mask: 1 left, 2 right, 3 both. For a combined output, a side that is absent stays
// cleared, as after Return1 in an outer join.
void DbPipeJoin::Build(int which, DbRecord* out) {
  int output = kKinds[kind_].output;
  if (out->Desc() != desc_) out->Reset(desc_);
  if (output == 3) {
    out->Clear();
    int n0 = rec_[0].Count();
    if (which & 1)
      for (int i = 0; i < n0; i++) DbCopyField(rec_[0], i, out, i);
    if (which & 2)
      for (int i = 0; i < rec_[1].Count(); i++) DbCopyField(rec_[1], i, out, n0 + i);
    return;
  }
  // A one-layout output is built from its own side's record, or, when the
  // other side alone is returned (a switched join), copied by field name.
  const DbRecord& src = output == 1 ? (which == 2 ? rec_[1] : rec_[0])
                                    : (which == 1 ? rec_[0] : rec_[1]);
  // With the same layout, the whole record is assigned; otherwise only the fields whose names are
  // shared are copied.
  if (src.Desc() == desc_) {
    *out = src;
  } else {
    out->Clear();
    out->CopyByName(src);
  }
}

bool DbPipeJoin::Get(DbRecord* r, Error* e) {
  for (;;) {
    // Every program ends in Compare (which jumps) or Done (which stays).
    assert(prog_ && prog_[pc_] != END);
    // The post-increment leaves pc_ after a Return, so the next Get continues with the following
    // instruction.
    int op = prog_[pc_++];
    Trace(kOpNames[op]);
    switch (op) {
      case P1:
        // Input 1 is repositioned from the right record's matched fields; the step is skipped when
        // the right side is invalid.
        if (valid_[1]) {
          DbClearToLowest(&rec_[0], in_[0]->Key());
          match_.RightToLeft(rec_[1], &rec_[0]);
          if (Traced()) {
            StrBuf t;
            DbFormatRecord(rec_[0], &t);
            DebugTrace("%s S1 pos: %s\n", Name(), t.Text());
          }
          in_[0]->Position(rec_[0], e);
          if (e->Test()) return false;
          valid_[0] = Read(0, e);
        }
        break;
      case P2:
        // After the switch, the right input is never positioned or read again.
        if (valid_[0] && !switched_) {
          DbClearToLowest(&rec_[1], in_[1]->Key());
          match_.LeftToRight(rec_[0], &rec_[1]);
          if (Traced()) {
            StrBuf t;
            DbFormatRecord(rec_[1], &t);
            DebugTrace("%s S2 pos: %s\n", Name(), t.Text());
          }
          in_[1]->Position(rec_[1], e);
          if (e->Test()) return false;
          valid_[1] = Read(1, e);
        }
        break;
      case S1:
        if (valid_[0]) valid_[0] = Read(0, e);
        break;
      case S2:
        if (valid_[1] && !switched_) valid_[1] = Read(1, e);
        break;
      case CMP: {
        int cont;
        if (!valid_[0] && !valid_[1]) {
          // The list is static so that prog_ still points at valid memory after this call returns.
          static const int kDone[] = {DONE, END};  // the same in every kind
          prog_ = kDone;
        } else {
          if (!valid_[0])
            cont = kOnly1Invalid;
          else if (!valid_[1])
            cont = kOnly2Invalid;
          else {
            int c = match_.Compare(rec_[0], rec_[1]);
            cont = c < 0 ? kBefore : c > 0 ? kAfter : kEqual;
          }
          // After the switch, every continuation comes from the "Left" row, whatever the kind.
          prog_ = kKinds[switched_ ? DJK_LEFT : kind_].prog[cont];
        }
        pc_ = 0;
        break;
      }
      case R1:
      case R2:
      case R12: {
        // A pair that fails the test yields nothing; the break goes on to the next instruction.
        if (op == R12 && test_ && !test_->Test(rec_[0], rec_[1])) break;
        Build(op == R1 ? 1 : op == R2 ? 2 : 3, r);
        if (Traced()) {
          StrBuf t;
          DbFormatRecord(*r, &t);
          DebugTrace("%s ret: %s\n", Name(), t.Text());
        }
        count_++;
        return true;
      }
      case DONE:
        // pc_ steps back so that every later Get lands on Done again and returns false.
        pc_--;  // stay here until a Position restarts the program
        return false;
    }
    if (e->Test()) {
      // A right input that rejects too many rows ends the join's use of it:
      // from here on every left record is returned alone.
      if (!switched_ && valid_[0] && e->CheckId(MsgPipe::MapCheckRejected) && !valid_[1]) {
        e->Clear();
        switched_ = true;
        valid_[1] = false;
        prog_ = kKinds[DJK_LEFT].prog[kOnly2Invalid];
        pc_ = 0;
        continue;
      }
      return false;
    }
  }
}

// Only the left input is positioned; the right one is positioned later by Probe2 from the program.
// The right side stays invalid for "Left" and after the switch.
void DbPipeJoin::Position(const DbRecord& r, Error* e) {
  in_[0]->Position(r, e);
  valid_[0] = true;
  valid_[1] = kind_ != DJK_LEFT && !switched_;
  prog_ = kKinds[switched_ ? DJK_LEFT : kind_].prog[kStart];
  pc_ = 0;
}

void DbPipeJoin::Release(Error* e) {
  // Both inputs are released with the same e, even when the first call fails.
  in_[0]->Release(e);
  in_[1]->Release(e);
}

void DbPipeJoin::Prepare(Error* e) {
  in_[0]->Prepare(e);
  // The right input is prepared only when the left one succeeds.
  if (!e->Test()) in_[1]->Prepare(e);
}
