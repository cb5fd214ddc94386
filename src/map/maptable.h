// MapTable: a view map, an ordered list of lines relating a left and a
// right namespace (depot <-> workspace, source <-> target), or a one-sided
// list of patterns when every right half is empty.
//
// Precedence: a line inserted later overrides earlier ones for the names
// both match.  For a path on one side, the deciding line is the latest line
// whose half on that side matches; a MapExclude line unmaps the path.
// MapOverlay lines take part in precedence like includes; they matter to
// callers that let several lines map a name (translating right to left, the
// latest wins).
//
// Each direction (0 = by the left half, 1 = by the right half) has an index
// built on first use and discarded whenever the table changes.  The table
// is not safe for concurrent use (the index is built from const methods).
//
// Ownership: the table owns its items; pointers returned by Check and
// Translate stay valid until the table changes.
#pragma once

#include <memory>
#include <vector>

#include "map/maphalf.h"
#include "support/errorid.h"

class Error;
class MapIndex;

enum MapFlag { MapInclude = 0, MapExclude = 1, MapOverlay = 2, MapDollar = 3 };

struct MapItem {
  MapFlag flag = MapInclude;
  int seq = 0;  // 0 for the first line inserted; higher wins
  MapHalf half[2];

  const MapHalf& Left() const { return half[0]; }
  const MapHalf& Right() const { return half[1]; }
};

// One fixed prefix of a side, for bounding table scans.
struct MapString {
  StrBuf prefix;
  bool below = false;  // names below a further "/" can match
};

class MapTable {
 public:
  MapTable();
  ~MapTable();
  MapTable(const MapTable& o);
  MapTable& operator=(const MapTable& o);
  MapTable(MapTable&& o) noexcept;
  MapTable& operator=(MapTable&& o) noexcept;

  int Count() const { return (int)items_.size(); }
  bool IsEmpty() const { return items_.empty(); }
  const MapItem* Get(int i) const { return items_[i].get(); }

  void Insert(const StrPtr& left, const StrPtr& right, MapFlag flag = MapInclude);
  // A one-sided line.
  void Insert(const StrPtr& left, MapFlag flag = MapInclude) { Insert(left, StrRef(""), flag); }
  // Parses "[-+]left [right]" as a user writes a view line.
  void InsertLine(const StrPtr& line);
  // As Insert, but a line that adds nothing to the (up to 8) lines just
  // before it is not added; see the .cc for the exact rule.
  void InsertNoDups(const StrPtr& left, const StrPtr& right, MapFlag flag);

  // The deciding line for path on side dir, or null when no line matches or
  // the deciding line is an exclusion.
  const MapItem* Check(int dir, const StrPtr& path) const;
  // As Check, and writes the path translated to the other side into *to.
  const MapItem* Translate(int dir, const StrPtr& from, StrBuf* to) const;

  // A single pattern tested against a path, without a table.
  static bool Match(const StrPtr& pattern, const StrPtr& path);

  // Replaces this table's contents with the join of a and b (neither may be
  // this table).  Join narrows a to what b admits (output lines are a's
  // lines); Join2 composes a and b through the joined sides (output left is
  // a's other side, output right b's other side).  A join whose result
  // passes the combination limit, or needs a line no map text can write
  // (made wildcards that do not fit the pattern language), comes out empty
  // with EmptyReason() JoinOverflow or JoinInexpressible.
  void Join(const MapTable& a, int dirA, const MapTable& b, int dirB);
  void Join2(const MapTable& a, int dirA, const MapTable& b, int dirB);
  // Rewrites the table so that no two lines overlap: each line is followed
  // by exclusions carving out what later includes and exclusions claim.
  // An overlap no map text can write leaves the table empty with
  // EmptyReason() JoinInexpressible.
  void Disambiguate();

  // The wildcard checks of one line (both halves, then their pairing) and of
  // one side of every line.
  static bool Validate(const StrPtr& left, const StrPtr& right, Error* e);
  bool ValidateSide(int dir, Error* e) const;

  static bool IsTrailingDotsOnly(const StrPtr& half) { return MapHalf(half).IsTrailingDotsOnly(); }

  // The distinct fixed prefixes of side dir (exclusions skipped), sorted,
  // with prefixes that extend an earlier kept one merged into it.
  void MapStrings(int dir, std::vector<MapString>* out) const;

  void Copy(const MapTable& o) { *this = o; }
  void CopyReversed(const MapTable& o);
  void CopyWithout(const MapTable& o, MapFlag flag);
  void Clear();

  // "map %s:" and one "\t%c %s -> %s" line per entry.
  void Dump(const char* name, StrBuf* out) const;

  bool HasIncludes() const { return hasIncludes_; }
  bool HasOverlays() const { return hasOverlays_; }
  bool HasDollar() const { return hasDollar_; }
  const ErrorId* EmptyReason() const { return emptyReason_; }
  void SetEmptyReason(const ErrorId* id) { emptyReason_ = id; }

  static char FlagChar(MapFlag f) { return " -+$"[f & 3]; }

 private:
  friend class MapJoinRun;
  void Add(std::unique_ptr<MapItem> item);
  const MapItem* Decide(int dir, const StrPtr& path, MapParams* params) const;

  std::vector<std::unique_ptr<MapItem>> items_;
  mutable std::unique_ptr<MapIndex> index_[2];
  bool hasIncludes_ = false;
  bool hasOverlays_ = false;
  bool hasDollar_ = false;
  const ErrorId* emptyReason_ = nullptr;
};
