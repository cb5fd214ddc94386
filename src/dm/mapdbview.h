// MapTableView: a MapTable seen through the database pipes' view-map
// interface, testing and translating paths on one side.  MapTableViewMaker
// builds one-sided maps from mapping lines for DbPipeMapSets.  It joins
// the map and database layers, so it lives above both.
#pragma once

#include "db/pipemap.h"
#include "map/maptable.h"

class MapTableView : public DbViewMap {
 public:
  MapTableView(const MapTable* map, int dir) : map_(map), dir_(dir) {}
  bool Maps(const StrPtr& path) override { return map_->Check(dir_, path) != nullptr; }
  bool Translate(const StrPtr& from, StrBuf* to) override {
    return map_->Translate(dir_, from, to) != nullptr;
  }
  void Regions(std::vector<DbMapRegion>* out) override {
    std::vector<MapString> s;
    map_->MapStrings(dir_, &s);
    out->clear();
    for (MapString& m : s) {
      DbMapRegion r;
      r.prefix.Set(m.prefix);
      r.below = m.below;
      out->push_back(std::move(r));
    }
  }

 private:
  const MapTable* map_;
  int dir_;
};

class MapTableViewMaker : public DbViewMapMaker {
 public:
  std::unique_ptr<DbViewMap> Make(const std::vector<DbMapLine>& lines) override {
    struct Owned : MapTableView {
      Owned() : MapTableView(&table, 0) {}
      MapTable table;
    };
    auto v = std::make_unique<Owned>();
    for (const DbMapLine& l : lines) v->table.Insert(l.left, l.right, (MapFlag)(l.flag & 3));
    return v;
  }
};
