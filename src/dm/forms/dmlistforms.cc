/*
 * Stores and shows list forms in which each line is one table row. Output keeps the rows Mine
 * accepts and sets each one as a numbered value of tag_, after RowToLine turns it into words.
 * Input checks every line with LineToRow before it locks anything. It then compares the rows it
 * would write with the stored ones and, only when they differ, runs BeforeSave, deletes the old
 * rows and puts the new ones keyed by line index. The subclasses translate mode names, trigger
 * types and '-' or '+' path prefixes.
 */
#include "dm/forms/dmlistforms.h"

#include "dm/msgdm.h"
#include "lbr/filetype.h"
#include "map/maptable.h"
#include "policy/identifier.h"

namespace {

struct Mode {
  const char* name;
  int bits;
};
// ModeName returns the first entry with equal bits, so each listed name reads back as written:
// "write" gives 0x1F and 0x1F gives "write". A byte not listed here reads back as "none".
const Mode kModes[] = {{"none", 0x00},   {"list", 0x01},   {"read", 0x07},    {"write", 0x1F},
                       {"admin", 0xBF},  {"super", 0xFF},  {"review", 0x27},  {"open", 0x0F},
                       {"=read", 0x02},  {"=branch", 0x04}, {"=write", 0x10}, {"=open", 0x08}};

// A trigger row stores its row index in this table as its type, so the rows must keep this order.
// The second column is a short name that TypeValue also accepts, null where there is none. Both
// lookups over this table stop at ten rows.
const char* const kTriggerTypes[][2] = {
    {"change-submit", "submit"}, {"change-content", "content"}, {"change-commit", "commit"},
    {"form-in", "in"},           {"form-out", "out"},           {"form-save", "save"},
    {"form-delete", "delete"},   {"form-commit", nullptr},      {"auth-check", nullptr},
    {"auth-set", nullptr}};

bool IsNumber(const DmRow& row, const DbFieldRef& f) {
  return DbTypeIsNumber(row.r.Type(f.In(row.r.Desc())));
}

// A leading "-" (exclusion) or "+" (overlay) of a path into its map flag.
StrBuf SplitFlag(const StrPtr& path, int* flag) {
  *flag = MapInclude;
  // Only one leading character is taken: "--x" gives MapExclude and "-x", and an empty path stays
  // MapInclude.
  if (path.Length() && (path[0] == '-' || path[0] == '+')) {
    *flag = path[0] == '-' ? MapExclude : MapOverlay;
    return StrBuf(StrRef(path.Text() + 1, path.Length() - 1));
  }
  return StrBuf(path);
}

StrBuf WithFlag(int flag, const StrPtr& path) {
  StrBuf out;
  if (flag == MapExclude) out.Append('-');
  if (flag == MapOverlay) out.Append('+');
  out.Append(path);
  return out;
}

}  // namespace

void DmListFormMgr::Output(const StrPtr&, bool, StrDict* form, Error* e) {
  DbLockSet ls(ctx_->env);
  DbTable* t = ls.Request(Table(), DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  // Counts only the rows kept, so indices run 0, 1, 2 ... without gaps even when Mine skips rows
  // of a shared table.
  int x = 0;
  DmScan(t, nullptr,
         [&](DmRow& row) {
           if (!Mine(row)) return true;
           Row fields;
           for (const DbFieldRef* f : Fields())
             fields.fields.push_back(IsNumber(row, *f) ? StrBuf().AppendInt(row.Int(*f))
                                                       : StrBuf(row.Str(*f)));
           std::vector<StrBuf> words;
           RowToLine(fields, &words);
           StrBuf line;
           SpecData::JoinWords(words, &line);
           form->SetVar(tag_, x++, line);
           return true;
         },
         e);
}

void DmListFormMgr::Input(StrDict* form, Error* msg, Error* e) {
  std::vector<Row> rows;
  // Every line is checked before any lock is taken, so a bad line writes nothing, and AtLine names
  // the form line it came from.
  std::vector<StrBuf> lines = ListField(form, tag_);
  for (int i = 0; i < (int)lines.size(); i++) {
    std::vector<StrBuf> words;
    SpecData::SplitWords(lines[i], &words);
    Row row;
    if (!LineToRow(words, &row, e)) return AtLine(tag_, i, e);
    rows.push_back(row);
  }
  DbLockSet ls(ctx_->env);
  // The type map's BeforeSave writes db.domain, so that table has to join the lock set here,
  // before Acquire.
  if (StrRef(Table()) == "db.view") ls.Request("db.domain", DB_WRITE, e);
  DbTable* t = ls.Request(Table(), DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  std::vector<DbRecord> old;
  DmScan(t, nullptr,
         [&](DmRow& row) {
           if (Mine(row)) old.push_back(row.r);
           return true;
         },
         e);
  if (e->Test()) return;
  std::vector<DbRecord> fresh;
  for (size_t i = 0; i < rows.size(); i++) {
    DmRow row(t);
    Key(&row, (int)i);
    std::vector<const DbFieldRef*> fields = Fields();
    for (size_t f = 0; f < fields.size(); f++) {
      if (IsNumber(row, *fields[f]))
        row.SetInt(*fields[f], rows[i].fields[f].Atoi64());
      else
        row.SetStr(*fields[f], rows[i].fields[f]);
    }
    fresh.push_back(row.r);
  }
  // Rows are compared by position, and each record carries its sequence number, so moving a line
  // counts as a change.
  bool same = old.size() == fresh.size();
  for (size_t i = 0; same && i < old.size(); i++) same = old[i].Equals(fresh[i]);
  if (same) {
    NotChanged(msg);
    return;
  }
  BeforeSave(ls, e);
  // All old rows are deleted before any new one is put, so a key that a new row reuses is not
  // deleted after it was written. Each call is skipped once an error is set.
  for (DbRecord& r : old)
    if (!e->Test()) t->Delete(r, e);
  for (DbRecord& r : fresh)
    if (!e->Test()) t->Put(r, e);
  if (!e->Test()) Saved(msg);
}

void DmListFormMgr::Delete(const StrPtr&, Error*, Error* e) {
  // These forms are emptied by saving them without lines.
  e->Set(MsgDm::IllegalUsage);
}

int ProtectMgr::ModeBits(const StrPtr& mode) {
  for (const Mode& m : kModes)
    if (mode == m.name) return m.bits;
  return -1;
}

const char* ProtectMgr::ModeName(int bits) {
  for (const Mode& m : kModes)
    if (m.bits == bits) return m.name;
  return "none";
}

// Takes the words mode, user|group, name, host and path and stores them in Fields() order. For
// example, "write group dev * -//d/..." becomes 31, "1", dev, *, the MapExclude value and //d/....
bool ProtectMgr::LineToRow(const std::vector<StrBuf>& w, Row* row, Error* e) {
  if (w[1] != "user" && w[1] != "group") {
    e->Set(MsgDm::IndicatorUserGroup) << w[1];
    return false;
  }
  int bits = ModeBits(w[0]);
  if (bits < 0) {
    e->Set(MsgDm::InvalidArg) << "permission" << w[0];
    return false;
  }
  StrBuf name(w[2]), host(w[3]);
  int flag;
  StrBuf path = SplitFlag(w[4], &flag);
  CheckIdentifier(&name, IdentProtectName, e);
  if (!e->Test()) CheckIdentifier(&host, IdentProtectHost, e);
  if (!e->Test()) CheckIdentifier(&path, IdentPath, e);
  if (e->Test()) return false;
  row->fields = {StrBuf().AppendInt(bits), StrBuf(w[1] == "group" ? "1" : "0"), name, host,
                 StrBuf().AppendInt(flag), path};
  return true;
}

void ProtectMgr::RowToLine(const Row& r, std::vector<StrBuf>* w) {
  *w = {StrBuf(ModeName(r.fields[0].Atoi())), StrBuf(r.fields[1].Atoi() ? "group" : "user"),
        r.fields[2], r.fields[3], WithFlag(r.fields[4].Atoi(), r.fields[5])};
}

void ProtectMgr::Saved(Error* msg) { msg->Set(MsgDm::ProtectSaved); }
void ProtectMgr::NotChanged(Error* msg) { msg->Set(MsgDm::ProtectNotChanged); }

// "save" and "form-save" both give 5, while "form-commit" matches only by its full name because
// its short column is null.
int TriggerMgr::TypeValue(const StrPtr& name) {
  for (int i = 0; i < 10; i++)
    if (name == kTriggerTypes[i][0] || (kTriggerTypes[i][1] && name == kTriggerTypes[i][1])) return i;
  return -1;
}

bool TriggerMgr::LineToRow(const std::vector<StrBuf>& w, Row* row, Error* e) {
  int type = TypeValue(w[1]);
  if (type < 0) {
    e->Set(MsgDm::InvalidArg) << "trigger" << w[1];
    return false;
  }
  // Depot paths, form type names and "auth" alike follow the path rules.
  int flag;
  StrBuf path = SplitFlag(w[2], &flag);
  CheckIdentifier(&path, IdentPath, e);
  if (e->Test()) return false;
  row->fields = {w[0], StrBuf().AppendInt(type), StrBuf().AppendInt(flag), path, w[3]};
  return true;
}

void TriggerMgr::RowToLine(const Row& r, std::vector<StrBuf>* w) {
  // Always writes the full name, so a line saved as "submit" comes back as "change-submit".
  int type = r.fields[1].Atoi();
  *w = {r.fields[0], StrBuf(type >= 0 && type < 10 ? kTriggerTypes[type][0] : "unknown"),
        WithFlag(r.fields[2].Atoi(), r.fields[3]), r.fields[4]};
}

void TriggerMgr::Saved(Error* msg) { msg->Set(MsgDm::TriggersSaved); }
void TriggerMgr::NotChanged(Error* msg) { msg->Set(MsgDm::TriggersNotChanged); }

bool DmTypeMapMgr::LineToRow(const std::vector<StrBuf>& w, Row* row, Error* e) {
  FileType ft;
  // The file type is only checked: the stored value is the text as written, not the parsed
  // FileType.
  if (!FileTypeParse(w[0], &ft, false, e)) return false;
  int flag;
  StrBuf path = SplitFlag(w[1], &flag);
  CheckIdentifier(&path, IdentPath, e);
  if (e->Test()) return false;
  row->fields = {w[0], StrBuf().AppendInt(flag), path};
  return true;
}

void DmTypeMapMgr::RowToLine(const Row& r, std::vector<StrBuf>* w) {
  *w = {r.fields[0], WithFlag(r.fields[1].Atoi(), r.fields[2])};
}

void DmTypeMapMgr::Saved(Error* msg) { msg->Set(MsgDm::TypeMapSaved) << "TypeMap"; }
void DmTypeMapMgr::NotChanged(Error* msg) { msg->Set(MsgDm::TypeMapNotChanged) << "TypeMap"; }

// Stamps the type map's db.domain row as updated and accessed now. The table handle comes from the
// environment, which relies on Input having put db.domain in its lock set.
void DmTypeMapMgr::BeforeSave(DbLockSet&, Error* e) {
  DbTable* domain = ctx_->env->Table(StrRef("db.domain"), e);
  if (!domain) return;
  DmRow d(domain);
  d.SetStr(DOname, kStoredName);
  d.SetInt(DOtype, 't');
  d.SetInt(DOupdate, ctx_->Now());
  d.SetInt(DOaccess, ctx_->Now());
  d.Put(e);
}
