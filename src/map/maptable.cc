#include "map/maptable.h"

#include <algorithm>

#include "map/mapcover.h"
#include "map/mapindex.h"
#include "map/msgmap.h"
#include "support/error.h"

MapTable::MapTable() = default;
MapTable::~MapTable() = default;

MapTable::MapTable(const MapTable& o) { *this = o; }

MapTable& MapTable::operator=(const MapTable& o) {
  if (this == &o) return *this;
  Clear();
  for (const auto& it : o.items_) Add(std::make_unique<MapItem>(*it));
  emptyReason_ = o.emptyReason_;
  return *this;
}

MapTable::MapTable(MapTable&& o) noexcept = default;
MapTable& MapTable::operator=(MapTable&& o) noexcept = default;

void MapTable::Clear() {
  items_.clear();
  index_[0].reset();
  index_[1].reset();
  hasIncludes_ = hasOverlays_ = hasDollar_ = false;
  emptyReason_ = nullptr;
}

void MapTable::Add(std::unique_ptr<MapItem> item) {
  item->seq = (int)items_.size();
  if (item->flag != MapExclude) hasIncludes_ = true;
  if (item->flag == MapOverlay || item->flag == MapDollar) hasOverlays_ = true;
  if (item->flag == MapDollar) hasDollar_ = true;
  items_.push_back(std::move(item));
  index_[0].reset();
  index_[1].reset();
}

void MapTable::Insert(const StrPtr& left, const StrPtr& right, MapFlag flag) {
  auto item = std::make_unique<MapItem>();
  item->flag = flag;
  item->half[0].Set(left);
  item->half[1].Set(right);
  Add(std::move(item));
}

void MapTable::InsertLine(const StrPtr& line) {
  // Two words separated by blanks; a word may be double-quoted to hold
  // blanks.  A leading "-" or "+" (inside or outside the quotes) sets the
  // flag.
  StrBuf words[2];
  int nw = 0;
  const char* p = line.Text();
  const char* e = p + line.Length();
  MapFlag flag = MapInclude;
  while (p < e && nw < 2) {
    while (p < e && (*p == ' ' || *p == '\t')) p++;
    if (p >= e) break;
    if (nw == 0 && (*p == '-' || *p == '+')) {
      flag = *p == '-' ? MapExclude : MapOverlay;
      p++;
    }
    if (p < e && *p == '"') {
      const char* q = ++p;
      while (q < e && *q != '"') q++;
      if (nw == 0 && q > p && (*p == '-' || *p == '+') && flag == MapInclude) {
        flag = *p == '-' ? MapExclude : MapOverlay;
        p++;
      }
      words[nw++].Set(p, (int)(q - p));
      p = q < e ? q + 1 : q;
    } else {
      const char* q = p;
      while (q < e && *q != ' ' && *q != '\t') q++;
      words[nw++].Set(p, (int)(q - p));
      p = q;
    }
  }
  Insert(words[0], words[1], flag);
}

// A line is left out when it adds nothing: among the 8 lines before it, an
// earlier line of the same flag covers it, with no line of another flag in
// between (that line could override the earlier one for these names and
// must be overridden in turn by the new one).  For exclusions each half must
// be covered.  For includes the new line must be the earlier one narrowed
// (so it translates names the same way), and so must every line between
// them, else one of those could translate the new line's names differently.
// Overlays and dollar lines are always added.
void MapTable::InsertNoDups(const StrPtr& left, const StrPtr& right, MapFlag flag) {
  if (flag == MapInclude || flag == MapExclude) {
    MapHalf l(left), r(right);
    int n = (int)items_.size();
    int lo = n > 8 ? n - 8 : 0;
    for (int k = n - 1; k >= lo; k--) {
      const MapItem& old = *items_[k];
      if (old.flag != flag) break;
      bool covered;
      if (flag == MapExclude) {
        covered = MapCovers(old.half[0], l) && MapCovers(old.half[1], r);
      } else {
        covered = MapNarrows(old.half[0], old.half[1], l, r);
        for (int m = k + 1; covered && m < n; m++)
          covered = MapNarrows(old.half[0], old.half[1], items_[m]->half[0], items_[m]->half[1]);
      }
      if (covered) return;
    }
  }
  Insert(left, right, flag);
}

// ---------------------------------------------------------------------------

const MapItem* MapTable::Decide(int dir, const StrPtr& path, MapParams* params) const {
  if (items_.empty()) return nullptr;
  dir = dir ? 1 : 0;
  if (!index_[dir]) {
    std::vector<const MapItem*> items;
    items.reserve(items_.size());
    for (const auto& it : items_) items.push_back(it.get());
    index_[dir] = std::make_unique<MapIndex>(items, dir);
  }
  const MapItem* it = index_[dir]->Find(path, params);
  if (!it || it->flag == MapExclude) return nullptr;
  return it;
}

const MapItem* MapTable::Check(int dir, const StrPtr& path) const {
  return Decide(dir, path, nullptr);
}

const MapItem* MapTable::Translate(int dir, const StrPtr& from, StrBuf* to) const {
  MapParams params;
  const MapItem* it = Decide(dir, from, &params);
  if (it) it->half[dir ? 0 : 1].Expand(from, params, to);
  return it;
}

bool MapTable::Match(const StrPtr& pattern, const StrPtr& path) {
  return MapHalf(pattern).Match(path, nullptr);
}

bool MapTable::Validate(const StrPtr& left, const StrPtr& right, Error* e) {
  MapHalf l(left), r(right);
  unsigned ul = 0, ur = 0;
  if (!l.Validate(&ul, e) || !r.Validate(&ur, e)) return false;
  if (ul != ur) {
    e->Set(MsgMap::WildMismatch) << left << right;
    return false;
  }
  return true;
}

bool MapTable::ValidateSide(int dir, Error* e) const {
  for (const auto& it : items_) {
    unsigned used;
    if (!it->half[dir ? 1 : 0].Validate(&used, e)) return false;
  }
  return true;
}

void MapTable::MapStrings(int dir, std::vector<MapString>* out) const {
  out->clear();
  std::vector<const MapHalf*> halves;
  for (const auto& it : items_)
    if (it->flag != MapExclude) halves.push_back(&it->half[dir ? 1 : 0]);
  auto prefixOf = [](const MapHalf* h) { return StrRef(h->Text().Text(), h->FixedLen()); };
  std::stable_sort(halves.begin(), halves.end(), [&](const MapHalf* a, const MapHalf* b) {
    return prefixOf(a).Compare(prefixOf(b)) < 0;
  });
  for (const MapHalf* h : halves) {
    StrRef p = prefixOf(h);
    if (!out->empty()) {
      MapString& last = out->back();
      if (last.prefix.Length() <= p.Length() &&
          StrRef(p.Text(), last.prefix.Length()).Compare(last.prefix) == 0) {
        // Merged into the kept prefix: the scan of that prefix covers this
        // line's names; they lie below a "/" when the extension holds one.
        bool slash = std::memchr(p.Text() + last.prefix.Length(), '/',
                                 p.Length() - last.prefix.Length()) != nullptr;
        last.below = last.below || h->MatchesBelowPrefix() || slash;
        continue;
      }
    }
    MapString s;
    s.prefix.Set(p);
    s.below = h->MatchesBelowPrefix();
    out->push_back(std::move(s));
  }
}

void MapTable::CopyReversed(const MapTable& o) {
  Clear();
  for (const auto& it : o.items_) {
    auto n = std::make_unique<MapItem>();
    n->flag = it->flag;
    n->half[0] = it->half[1];
    n->half[1] = it->half[0];
    Add(std::move(n));
  }
  emptyReason_ = o.emptyReason_;
}

void MapTable::CopyWithout(const MapTable& o, MapFlag flag) {
  Clear();
  for (const auto& it : o.items_)
    if (it->flag != flag) Add(std::make_unique<MapItem>(*it));
  emptyReason_ = o.emptyReason_;
}

void MapTable::Dump(const char* name, StrBuf* out) const {
  out->Append("map ").Append(name).Append(":\n");
  for (const auto& it : items_) {
    out->Append('\t').Append(FlagChar(it->flag)).Append(' ');
    out->Append(it->half[0].Text()).Append(" -> ").Append(it->half[1].Text()).Append('\n');
  }
}
