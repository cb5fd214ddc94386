/*
 * Parses file arguments into a path and up to two revision specifications, resolves @name specs
 * against the database, and evaluates a resolved argument for one depot file. DmParseFileArg
 * splits the text with a small state machine, and ParseSpec classifies each spec without any table
 * access. DmResolveRevSpecs decides whether each name is a label or a workspace and loads its
 * view. DmRevBounds then uses Upper and Lower to measure the specs against a file's revisions,
 * reading db.have and db.label through DmRevTables. DmRevNeedsOf tells the caller which of those
 * tables the resolved specs will read.
 */
#include "dm/files/dmrevspec.h"

#include <climits>

#include "db/dbenv.h"
#include "dm/dmrow.h"
#include "dm/files/dmchangearg.h"
#include "dm/jobs/jobview.h"
#include "dm/files/msgfiles.h"

namespace {

// Digits only, at most maxLength of them.
bool AllDigits(const StrPtr& s, int maxLength = 9) {
  // Empty text, or more than maxLength characters, is not a number. With the default of 9,
  // "1234567890" is refused, so a #N value always fits an int.
  if (s.IsEmpty() || s.Length() > maxLength) return false;
  for (int i = 0; i < s.Length(); i++)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The text of one spec (after its mark) into s.  Structural faults give
// the unintelligible message for the whole argument; an @ text that is no
// change, date or name gives the @ message.
bool ParseSpec(char mark, const StrPtr& textIn, const StrPtr& arg, DmRevSpec* s, Error* e) {
  s->mark = mark;
  s->text.Clear();
  s->text.Append(mark);
  s->text.Append(textIn);
  const char* p = textIn.Text();
  int n = textIn.Length();
  // Two-character prefixes are tried first so that "<=" is not read as "<" followed by "=":
  // "@<=12" gives op LE and text "12".
  if (n >= 2 && p[0] == '<' && p[1] == '=') s->op = DM_OP_LE, p += 2, n -= 2;
  else if (n >= 2 && p[0] == '>' && p[1] == '=') s->op = DM_OP_GE, p += 2, n -= 2;
  else if (n >= 1 && p[0] == '<') s->op = DM_OP_LT, p += 1, n -= 1;
  else if (n >= 1 && p[0] == '>') s->op = DM_OP_GT, p += 1, n -= 1;
  else if (n >= 1 && p[0] == '=') s->op = DM_OP_EQ, p += 1, n -= 1;
  StrRef t(p, n);
  // A mark or prefix with nothing after it, such as "#<" or "@>=", is unintelligible.
  if (t.IsEmpty()) {
    e->Set(MsgFiles::BadRevSpec) << arg;
    return false;
  }
  if (mark == '#') {
    // #0 gives the same kind as #none. Anything that is neither digits nor one of the three words
    // is refused.
    if (AllDigits(t)) {
      s->value = t.Atoi64();
      s->kind = s->value == 0 ? DmRevSpec::kNone : DmRevSpec::kNumber;
    } else if (t == "none") {
      s->kind = DmRevSpec::kNone;
    } else if (t == "head") {
      s->kind = DmRevSpec::kHead;
    } else if (t == "have") {
      s->kind = DmRevSpec::kHave;
    } else {
      e->Set(MsgFiles::BadRevSpec) << arg;
      return false;
    }
    return true;
  }
  // Any all-digit @ text is taken as a change number. Dates are recognised only by a slash, and
  // names are whatever remains.
  if (AllDigits(t, 0x7fffffff)) {
    // A changelist number; one too large for a changelist names nothing.
    long long n = 0;
    if (!DmChangeNumber(t, &n)) {
      e->Set(MsgFiles::BadAtSpec) << textIn;
      return false;
    }
    s->value = n;
    // The "=" of @=N is folded into kChangeExact and the op is cleared, so CheckRelative does not
    // treat the spec as relative.
    if (s->op == DM_OP_EQ) {
      s->kind = DmRevSpec::kChangeExact;
      s->op = DM_OP_NONE;
    } else {
      s->kind = DmRevSpec::kChange;
    }
    return true;
  }
  long long when = 0;
  bool hasTime = false;
  // A slash anywhere makes the whole text a date, parsed once on the first slash found.
  for (int i = 0; i < t.Length(); i++)
    if (t[i] == '/') {
      if (!DmxParseDate(t, &when, &hasTime)) {
        e->Set(MsgFiles::BadAtSpec) << textIn;
        return false;
      }
      s->kind = DmRevSpec::kDate;
      s->value = when;
      return true;
    }
  // Any other text is a name, left for DmResolveRevSpecs to classify.
  s->kind = DmRevSpec::kName;
  s->name.Set(t);
  return true;
}

// Relative operations only make sense on numbers, changes and dates.
bool CheckRelative(const DmRevSpec& s, bool upper, Error* e) {
  if (s.op == DM_OP_NONE) return true;
  bool ordered = s.kind == DmRevSpec::kNumber || s.kind == DmRevSpec::kChange ||
                 s.kind == DmRevSpec::kDate;
  // An upper bound, or a single spec, may use =, < or <=, while a range's lower bound may use any
  // op. Kinds without an order take no op at all, so "#>head" and "@>name" both fail.
  bool ok = ordered && (s.op == DM_OP_EQ || s.op == DM_OP_LT || s.op == DM_OP_LE || !upper);
  if (!ok) e->Set(MsgFiles::NoRelative) << s.text;
  return ok;
}

}  // namespace

bool DmParseFileArg(const StrPtr& arg, DmFileArg* out, Error* e) {
  *out = DmFileArg();
  out->arg.Set(arg);
  // States: 0 path, 1 right after a mark, 2 in a spec's text, 3 right
  // after the comma.
  int state = 0;
  bool second = false;
  char marks[2] = {0, 0};
  int starts[2] = {0, 0}, ends[2] = {0, 0};
  int pathEnd = arg.Length();
  const char* p = arg.Text();
  int n = arg.Length();
  // The loop runs one step past the end with c = -1, so the end of the text closes an open spec
  // through the same cases as a comma.
  for (int i = 0; i <= n; i++) {
    int c = i < n ? (unsigned char)p[i] : -1;
    bool mark = c == '#' || c == '@';
    switch (state) {
      case 0:
        if (mark) {
          // The path ends at the first mark: "//d/f#3,#5" gives the path "//d/f".
          pathEnd = i;
          marks[0] = (char)c;
          starts[0] = i + 1;
          state = 1;
        }
        break;
      case 1:
        // A spec needs at least one character, so "#@", "#," and a trailing "#" are refused.
        if (mark || c == ',' || c < 0) {
          e->Set(MsgFiles::BadRevSpec) << arg;
          return false;
        }
        state = 2;
        break;
      case 2:
        // A mark inside a spec's text, or a second comma, is refused.
        if (mark || (c == ',' && second)) {
          e->Set(MsgFiles::BadRevSpec) << arg;
          return false;
        }
        if (c == ',' || c < 0) {
          // ends is indexed by second, so the first spec's end is recorded before the flag is
          // raised.
          ends[second] = i;
          if (c == ',') {
            second = true;
            state = 3;
          }
        }
        break;
      case 3:
        if (c == ',' || c < 0) {
          e->Set(MsgFiles::BadRevSpec) << arg;
          return false;
        }
        if (mark) {
          marks[1] = (char)c;
          starts[1] = i + 1;
          state = 1;
        } else {
          // A second spec written without a mark takes the first one's, so "#3,5" is read as
          // "#3,#5".
          marks[1] = marks[0];
          starts[1] = i;
          state = 2;
        }
        break;
    }
  }
  out->path.Set(p, pathEnd);
  if (!marks[0]) return true;
  out->specs = second ? 2 : 1;
  // A lone spec goes to hi, the end of a range implied to start at #1; with two specs the first
  // becomes lo.
  DmRevSpec* first = second ? &out->lo : &out->hi;
  if (!ParseSpec(marks[0], StrRef(p + starts[0], ends[0] - starts[0]), arg, first, e))
    return false;
  if (second &&
      !ParseSpec(marks[1], StrRef(p + starts[1], ends[1] - starts[1]), arg, &out->hi, e))
    return false;
  // Only a range's first spec is checked as a lower bound; hi is checked as an upper bound in both
  // cases.
  if (second && !CheckRelative(out->lo, false, e)) return false;
  return CheckRelative(out->hi, true, e);
}

bool DmParseFileArgs(int argc, const StrPtr* argv, DmRevAllowed allowed,
                     std::vector<DmFileArg>* out, Error* e) {
  out->clear();
  int total = 0;
  for (int i = 0; i < argc; i++) {
    DmFileArg a;
    if (!DmParseFileArg(argv[i], &a, e)) return false;
    // DM_REV_NONE refuses any spec, while DM_REV_SINGLE refuses only ranges.
    if (a.HasRev() && allowed == DM_REV_NONE) {
      e->Set(MsgFiles::NoRevAllowed);
      return false;
    }
    if (a.IsRange() && allowed == DM_REV_SINGLE) {
      e->Set(MsgFiles::NoRangeAllowed);
      return false;
    }
    // The limit counts specs across all the arguments: three ranges reach 6, and any further spec
    // fails.
    total += a.specs;
    if (total > kDmMaxRevSpecs) {
      e->Set(MsgFiles::TooManySpecs) << kDmMaxRevSpecs;
      return false;
    }
    out->push_back(std::move(a));
  }
  return true;
}

namespace {

// Holds the three tables DmResolveRevSpecs has locked, and is used only while those locks are
// held.
struct Resolver {
  DbTable* domain;
  DbTable* view;
  DbTable* change;

  // Reads the db.view rows stored under name, from the lowest key for that name until the name
  // changes. twoSided keeps both the depot and the view halves, which a workspace needs; otherwise
  // only the depot patterns are kept, as for a label.
  std::shared_ptr<MapTable> LoadView(const StrPtr& name, bool twoSided, Error* e) {
    auto m = std::make_shared<MapTable>();
    DbRecord start(&view->Desc());
    DmLowest(view, &start);
    start.SetStr(VIname, name);
    DmScan(view, &start,
           [&](DmRow& row) {
           DbRecord& r = row.r;
             if (r.Str(VIname) != name) return false;
             MapFlag f = (MapFlag)(r.Int(VImapflag) & 3);
             if (twoSided) m->Insert(r.Str(VIdfile), r.Str(VIvfile), f);
             else m->Insert(r.Str(VIdfile), f);
             return true;
           },
           e);
    return m;
  }

  bool Resolve(DmRevSpec* s, int depth, const StrPtr& arg, Error* e) {
    // @=N is refused only when the change exists and is still pending; a change that does not
    // exist passes.
    if (s->kind == DmRevSpec::kChangeExact) {
      DbRecord r(&change->Desc());
      r.SetInt(CHchange, s->value);
      if (change->Get(&r, e) == 1 && r.Int(CHstatus) == 0) {
        e->Set(MsgFiles::PendingChange);
        return false;
      }
      return !e->Test();
    }
    // No other unnamed kind needs a table.
    if (s->kind != DmRevSpec::kName) return true;
    DbRecord d(&domain->Desc());
    d.SetStr(DOname, s->name);
    int found = domain->Get(&d, e);
    if (e->Test()) return false;
    // A name found in db.domain is classified by its type; an unknown name gets type 0 and falls
    // through to the @ message.
    int type = found ? (int)d.Int(DOtype) : 0;
    if (type == 'l') {
      s->kind = DmRevSpec::kLabel;
      const StrPtr& revField = d.Str(DOmount);
      // A label whose DOmount field is set is automatic: that field is parsed as a spec and
      // resolved recursively.
      if (!revField.IsEmpty()) {
        // depth counts nested automatic labels, and a chain deeper than eight fails. This stops a
        // label whose field names itself from recursing without end.
        if (depth >= 8) {
          e->Set(MsgFiles::AutoLabelLoop) << s->name;
          return false;
        }
        s->automatic = true;
        // The Revision field holds one spec: "#head", "@1234", "@label".
        auto sub = std::make_shared<DmRevSpec>();
        StrRef rt(revField);
        // A field without a leading mark is read as an @ spec, so "1234" becomes @1234.
        char mark = rt.Length() && (rt[0] == '#' || rt[0] == '@') ? rt[0] : '@';
        StrRef body = rt.Length() && (rt[0] == '#' || rt[0] == '@')
                          ? StrRef(rt.Text() + 1, rt.Length() - 1) : rt;
        if (!ParseSpec(mark, body, rt, sub.get(), e) || !CheckRelative(*sub, true, e) ||
            !Resolve(sub.get(), depth + 1, arg, e))
          return false;
        s->labelRev = sub;
        // The label's depot-only view later limits which files the automatic label covers.
        s->view = LoadView(s->name, false, e);
      }
    } else if (type == 'c') {
      if (s->op != DM_OP_NONE) {
        e->Set(MsgFiles::NoRelative) << s->text;
        return false;
      }
      s->kind = DmRevSpec::kClient;
      s->view = LoadView(s->name, true, e);
    } else {
      // The message names the spec without its mark.
      e->Set(MsgFiles::BadAtSpec) << StrRef(s->text.Text() + 1, s->text.Length() - 1);
      return false;
    }
    if (s->kind == DmRevSpec::kLabel && s->op != DM_OP_NONE) {
      e->Set(MsgFiles::NoRelative) << s->text;
      return false;
    }
    return !e->Test();
  }
};

}  // namespace

bool DmResolveRevSpecs(DbEnv* env, std::vector<DmFileArg>* args, Error* e) {
  bool any = false;
  for (const DmFileArg& a : *args)
    any |= a.specs > 0;
  // Arguments without specs need no tables, so no locks are taken.
  if (!any) return true;
  DbLockSet ls(env);
  Resolver r;
  r.domain = ls.Request("db.domain", DB_READ, e);
  r.view = ls.Request("db.view", DB_READ, e);
  r.change = ls.Request("db.change", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return false;
  for (DmFileArg& a : *args) {
    // lo is resolved only for ranges, while hi is resolved for any spec.
    if (a.IsRange() && !r.Resolve(&a.lo, 0, a.arg, e)) return false;
    if (a.HasRev() && !r.Resolve(&a.hi, 0, a.arg, e)) return false;
  }
  return true;
}

DmRevNeeds DmRevNeedsOf(const std::vector<DmFileArg>& args) {
  DmRevNeeds n;
  std::function<void(const DmRevSpec&)> visit = [&](const DmRevSpec& s) {
    // Both #have and @client read db.have.
    if (s.kind == DmRevSpec::kHave || s.kind == DmRevSpec::kClient) n.have = true;
    // An automatic label needs only what its Revision spec needs, while a plain label reads
    // db.label.
    if (s.kind == DmRevSpec::kLabel) {
      if (s.labelRev) visit(*s.labelRev);
      else n.label = true;
    }
  };
  for (const DmFileArg& a : args) {
    if (a.IsRange()) visit(a.lo);
    if (a.HasRev()) visit(a.hi);
  }
  return n;
}

namespace {

// The have row is keyed by client file, so the depot file is first mapped through view. A file
// outside the view, a missing row, or a row for another depot file each gives 0.
int HaveRevOf(DbTable* have, const MapTable* view, const StrPtr& depotFile, Error* e) {
  if (!have || !view) return 0;
  StrBuf clientFile;
  if (!view->Translate(0, depotFile, &clientFile)) return 0;
  const DbRecordDesc& d = have->Desc();
  DbRecord r(&d);
  r.SetStr(HAcfile, clientFile);
  if (have->Get(&r, e) != 1) return 0;
  if (r.Str(HAdfile) != depotFile) return 0;
  return (int)r.Int(HArev);
}

// The highest revision at or before the bound.
int Upper(const DmRevSpec& s, const std::vector<DmRevInfo>& revs, int head,
          const StrPtr& depotFile, const DmRevTables& t, Error* e) {
  // Returns the highest revision that meets pred, or 0 when none does.
  auto best = [&](auto pred) {
    int b = 0;
    for (const DmRevInfo& r : revs)
      if (pred(r) && r.rev > b) b = r.rev;
    return b;
  };
  long long v = s.value;
  switch (s.kind) {
    case DmRevSpec::kNumber:
      // With revisions 1..5, "#<4" gives 3, while "#7" gives 0.
      if (s.op == DM_OP_LT) return best([&](const DmRevInfo& r) { return r.rev < v; });
      if (s.op == DM_OP_LE) return best([&](const DmRevInfo& r) { return r.rev <= v; });
      return best([&](const DmRevInfo& r) { return r.rev == v; });
    // These kinds select nothing.
    case DmRevSpec::kNone:
    case DmRevSpec::kUnset:
    case DmRevSpec::kName:
      return 0;
    case DmRevSpec::kHead:
      return head;
    case DmRevSpec::kHave:
      return HaveRevOf(t.have, t.clientView, depotFile, e);
    case DmRevSpec::kChange:
      if (s.op == DM_OP_LT) return best([&](const DmRevInfo& r) { return r.change < v; });
      if (s.op == DM_OP_EQ) return best([&](const DmRevInfo& r) { return r.change == v; });
      // Without < or =, the spec is read as <=. With revisions from changes 10, 20 and 30, "@25"
      // gives the revision from change 20.
      return best([&](const DmRevInfo& r) { return r.change <= v; });
    case DmRevSpec::kChangeExact:
      return best([&](const DmRevInfo& r) { return r.change == v; });
    case DmRevSpec::kDate:
      if (s.op == DM_OP_LT) return best([&](const DmRevInfo& r) { return r.date < v; });
      if (s.op == DM_OP_EQ) return best([&](const DmRevInfo& r) { return r.date == v; });
      return best([&](const DmRevInfo& r) { return r.date <= v; });
    case DmRevSpec::kLabel: {
      if (s.automatic) {
        // An automatic label covers only the files its view admits (an empty view admits all), and
        // those get the revision its Revision spec picks.
        if (s.view && !s.view->IsEmpty() && !s.view->Check(0, depotFile)) return 0;
        return s.labelRev ? Upper(*s.labelRev, revs, head, depotFile, t, e) : 0;
      }
      if (!t.label) return 0;
      const DbRecordDesc& d = t.label->Desc();
      DbRecord r(&d);
      r.SetStr(LAname, s.name);
      r.SetStr(LAfile, depotFile);
      // A file that is not in the label gives 0.
      if (t.label->Get(&r, e) != 1) return 0;
      int rev = (int)r.Int(LArev);
      // The label's revision counts only if it is among this file's revisions.
      return best([&](const DmRevInfo& x) { return x.rev == rev; });
    }
    case DmRevSpec::kClient: {
      int rev = HaveRevOf(t.have, s.view.get(), depotFile, e);
      return best([&](const DmRevInfo& x) { return x.rev == rev; });
    }
  }
  return 0;
}

// The lowest revision at or after the bound (head + 1 when none is).
int Lower(const DmRevSpec& s, const std::vector<DmRevInfo>& revs, int head,
          const StrPtr& depotFile, const DmRevTables& t, Error* e) {
  auto least = [&](auto pred) {
    int b = INT_MAX;
    for (const DmRevInfo& r : revs)
      if (pred(r) && r.rev < b) b = r.rev;
    // head + 1 makes lo greater than hi, which gives an empty range.
    return b == INT_MAX ? head + 1 : b;
  };
  long long v = s.value;
  bool after = s.op == DM_OP_GT;
  switch (s.kind) {
    case DmRevSpec::kNumber:
      // Revision numbers are used as written, so "#>3" starts at 4.
      return (int)(after ? v + 1 : v);
    case DmRevSpec::kNone:
      // #none as a lower bound starts at the first revision.
      return 1;
    case DmRevSpec::kChange:
      return least([&](const DmRevInfo& r) { return after ? r.change > v : r.change >= v; });
    case DmRevSpec::kChangeExact:
      return least([&](const DmRevInfo& r) { return r.change == v; });
    case DmRevSpec::kDate:
      return least([&](const DmRevInfo& r) { return after ? r.date > v : r.date >= v; });
    default: {
      // Head, have, label and client start at the revision they name, or at 1 when they name none.
      int u = Upper(s, revs, head, depotFile, t, e);
      return u > 0 ? u : 1;
    }
  }
}

}  // namespace

void DmRevBounds(const DmFileArg& a, const std::vector<DmRevInfo>& revs, const StrPtr& depotFile,
                 const DmRevTables& t, int* lo, int* hi, Error* e) {
  // head is the highest revision present, so the order of revs does not matter.
  int head = 0;
  for (const DmRevInfo& r : revs)
    if (r.rev > head) head = r.rev;
  *lo = 1;
  *hi = a.HasRev() ? Upper(a.hi, revs, head, depotFile, t, e) : head;
  // The file's revisions feed both ends of the range. For a file at #5, "#2,#4" gives lo 2 and hi
  // 4, and no spec gives 1..5.
  if (a.IsRange()) *lo = Lower(a.lo, revs, head, depotFile, t, e);
}

StrBuf DmRevText(int rev) {
  StrBuf s;
  if (rev > 0) s << "#" << rev;
  else s << "#none";
  return s;
}
