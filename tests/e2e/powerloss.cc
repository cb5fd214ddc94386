/*
 * Rebuilds a directory tree as it could look after a power loss part way through a recorded trace
 * of file system operations. Snapshot walks a root into snap_, a flat list where index 0 is the
 * root and each directory maps names to indices, and LoadTrace splits the trace bytes into recs_
 * with each record's end offset in offsets_. Build reads both, replaying records up to a cut while
 * keeping each inode's durable state apart from its pending writes, truncates and name changes; a
 * pending change becomes durable when a sync that began after it ends. It then draws with a seeded
 * coin which pending pieces survive and writes the result as a new tree. History prints the
 * records around the cut that touch a given path, for diagnosing a failed image.
 */
#include "powerloss.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "powerloss_trace.h"

namespace {

// Reads the whole file in binary mode through the stream buffer; returns false only when the file
// cannot be opened.
bool ReadAll(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// Loops because write may take fewer bytes than asked; stops on an error or a zero return, and
// reports success only when every byte went out.
bool WriteAll(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  close(fd);
  return done == text.size();
}

// Splits at the last slash: "d/e/f" gives {"d/e", "f"}, and a name with no slash gives an empty
// directory, which parentOf reads as the root.
std::pair<std::string, std::string> Split(const std::string& rel) {
  size_t slash = rel.rfind('/');
  if (slash == std::string::npos) return {"", rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// The unit in which Build draws whether parts of a write survive.
constexpr size_t kPage = 4096;
constexpr size_t kNone = (size_t)-1;

// One change to a directory: names set to a node, or removed when they
// still lead to the node given.
struct NameChange {
  std::string name;
  size_t node;
  // When true, the entry is erased only if it still leads to node, so a later create that reused
  // the name is not undone.
  bool remove;
};

// The replayed state of one inode.
struct Node {
  char type = 'f';
  std::string durable;                           // file bytes, link target
  // Indices into recs_, in trace order, which makeDurable relies on.
  std::vector<size_t> pending;                   // write and truncate records
  std::map<std::string, size_t> durableEntries;  // of a directory
  std::map<std::string, size_t> entries;         // of a directory, now
  std::vector<std::pair<size_t, std::vector<NameChange>>> pendingNames;  // (record, changes)
  // Names leading to this node; a create or rename over a name takes one from the node it
  // replaces.
  int links = 0;
};

// Grows the content with NUL bytes when the write reaches past its end: 4 bytes at offset 10 into
// a 3-byte file leave bytes 3 to 9 as NUL and 14 bytes in all.
void ApplyWrite(std::string* content, uint64_t off, const char* bytes, size_t n) {
  if (content->size() < off + n) content->resize(off + n, '\0');
  memcpy(content->data() + off, bytes, n);
}

// Changes apply in order, so a same-directory rename (set new name, then remove old) ends with
// only the new name.
void ApplyNames(std::map<std::string, size_t>* entries, const std::vector<NameChange>& changes) {
  for (const NameChange& c : changes) {
    if (!c.remove) {
      (*entries)[c.name] = c.node;
    } else {
      auto it = entries->find(c.name);
      if (it != entries->end() && it->second == c.node) entries->erase(it);
    }
  }
}

}  // namespace

// Walks the tree depth first with names sorted, so the same tree always gets the same indices;
// inodes are recorded so trace records, which name inodes, can be matched. Entries that are not
// directories, links or regular files, and those lstat fails on, are left out.
bool PowerLoss::Snapshot(const std::string& root, std::string* err) {
  snap_.clear();
  std::function<bool(const std::string&, size_t)> walk = [&](const std::string& dir, size_t at) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
      *err = "cannot read " + dir;
      return false;
    }
    std::vector<std::string> names;
    while (dirent* ent = readdir(d)) {
      std::string n = ent->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::string path = dir + "/" + n;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      SnapNode node;
      node.inode = st.st_ino;
      if (S_ISDIR(st.st_mode)) {
        node.type = 'd';
      } else if (S_ISLNK(st.st_mode)) {
        node.type = 'l';
        char target[4096];
        ssize_t len = readlink(path.c_str(), target, sizeof target);
        if (len > 0) node.content.assign(target, (size_t)len);
      } else if (S_ISREG(st.st_mode)) {
        node.type = 'f';
        if (!ReadAll(path, &node.content)) {
          *err = "cannot read " + path;
          return false;
        }
      } else {
        continue;
      }
      size_t id = snap_.size();
      snap_.push_back(std::move(node));
      // push_back may move snap_, so the parent is reached again by index rather than held by
      // reference.
      snap_[at].entries[n] = id;
      if (snap_[id].type == 'd' && !walk(path, id)) return false;
    }
    return true;
  };
  struct stat st;
  if (stat(root.c_str(), &st) != 0) {
    *err = "no root " + root;
    return false;
  }
  SnapNode top;
  top.type = 'd';
  top.inode = st.st_ino;
  // The root is pushed first so it is index 0, which walk, Build and History all take as the root.
  snap_.push_back(top);
  return walk(root, 0);
}

// A missing trace counts as empty. Each record's length includes its header; the payload's offset
// and size in trace_ are kept in the Rec so Bytes can read it later.
bool PowerLoss::LoadTrace(const std::string& trace, std::string* err) {
  if (!ReadAll(trace, &trace_)) trace_.clear();  // no record at all
  offsets_.clear();
  recs_.clear();
  size_t at = 0;
  while (at + sizeof(PlRecordHeader) <= trace_.size()) {
    PlRecordHeader h;
    memcpy(&h, trace_.data() + at, sizeof h);
    // A length below the header size would also leave at unmoved for a zero length, so it is
    // refused.
    if (h.length < sizeof h || at + h.length > trace_.size()) {
      *err = "trace record at byte " + std::to_string(at) + " is cut short";
      return false;
    }
    recs_.push_back({h.kind, h.pid, h.inode, h.a, h.b, at + sizeof h, h.length - sizeof h});
    at += h.length;
    offsets_.push_back(at);
  }
  // The loop stops with fewer bytes left than a header; any such remainder is a cut-off record.
  if (at != trace_.size()) {
    *err = "the trace ends inside a record";
    return false;
  }
  return true;
}

// offsets_ holds each record's end, so with ends 40, 90, 130 and bytes 100, upper_bound stops at
// 130 and the answer is 2 whole records.
size_t PowerLoss::RecordsWithin(uint64_t bytes) const {
  return (size_t)(std::upper_bound(offsets_.begin(), offsets_.end(), bytes) - offsets_.begin());
}

// Returns, in trace order, the indices of records that change a name or a file's length.
std::vector<size_t> PowerLoss::NameAndLengthChanges() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < recs_.size(); i++)
    if (recs_[i].kind == kPlCreate || recs_[i].kind == kPlRename || recs_[i].kind == kPlLink ||
        recs_[i].kind == kPlUnlink || recs_[i].kind == kPlTruncate)
      out.push_back(i);
  return out;
}

// The same seed, keep and cut always give the same image, since the draw visits nodes and their
// pending changes in a fixed order. Counts of kept and dropped pieces go to drawn when it is not
// null.
bool PowerLoss::Build(size_t cut, uint64_t seed, double keep, const std::string& image,
                      Drawn* drawn, std::string* err) const {
  // A cut past the end replays the whole trace.
  cut = std::min(cut, recs_.size());
  std::vector<Node> nodes;
  std::map<uint64_t, size_t> byInode;
  for (const SnapNode& s : snap_) {
    Node n;
    n.type = s.type;
    n.durable = s.content;
    n.durableEntries = n.entries = s.entries;
    byInode[s.inode] = nodes.size();
    nodes.push_back(std::move(n));
  }
  for (const SnapNode& s : snap_)
    for (auto& [name, id] : s.entries) nodes[id].links++;
  // The root has no name leading to it, so its count is set by hand.
  nodes[0].links = 1;

  // The directory holding rel and the last name, or kNone.
  auto parentOf = [&](const std::string& rel, std::string* name) -> size_t {
    auto [dir, last] = Split(rel);
    *name = last;
    size_t at = 0;
    size_t i = 0;
    while (i < dir.size()) {
      size_t j = dir.find('/', i);
      if (j == std::string::npos) j = dir.size();
      auto it = nodes[at].entries.find(dir.substr(i, j - i));
      if (it == nodes[at].entries.end() || nodes[it->second].type != 'd') return kNone;
      at = it->second;
      i = j + 1;
    }
    return at;
  };
  auto nodeOf = [&](uint64_t inode) -> size_t {
    auto it = byInode.find(inode);
    if (it != byInode.end()) return it->second;
    // An inode the snapshot did not have and no create named: written
    // before this run, or through a name outside the root.  Kept apart.
    nodes.emplace_back();
    byInode[inode] = nodes.size() - 1;
    return nodes.size() - 1;
  };
  // Applies the changes to the current view at once and keeps them, tagged with the record index,
  // for the durable view.
  auto addNames = [&](size_t dir, size_t rec, std::vector<NameChange> changes) {
    ApplyNames(&nodes[dir].entries, changes);
    nodes[dir].pendingNames.push_back({rec, std::move(changes)});
  };
  // Makes durable every pending change recorded before the sync began at record before: with
  // pending records 3, 7 and 12 and a sync begun at 9, records 3 and 7 are applied and 12 stays
  // pending.
  auto makeDurable = [&](size_t id, size_t before) {
    Node& n = nodes[id];
    size_t k = 0;
    for (; k < n.pending.size() && n.pending[k] < before; k++) {
      const Rec& r = recs_[n.pending[k]];
      if (r.kind == kPlWrite) ApplyWrite(&n.durable, r.a, trace_.data() + r.data, r.size);
      else n.durable.resize(r.a, '\0');
    }
    n.pending.erase(n.pending.begin(), n.pending.begin() + (long)k);
    size_t m = 0;
    for (; m < n.pendingNames.size() && n.pendingNames[m].first < before; m++)
      ApplyNames(&n.durableEntries, n.pendingNames[m].second);
    n.pendingNames.erase(n.pendingNames.begin(), n.pendingNames.begin() + (long)m);
  };

  // Keyed by the token in r.a, so a sync-end finds the start of its own sync.
  std::map<uint64_t, size_t> begun;  // sync token -> record of its start
  for (size_t i = 0; i < cut; i++) {
    const Rec& r = recs_[i];
    // Write payloads are read from trace_ by offset later, so they are not copied here.
    std::string bytes = r.kind == kPlWrite ? std::string() : Bytes(r);
    switch (r.kind) {
      case kPlCreate: {
        // The payload is the path, then a NUL, then a symlink's target.
        std::string path = bytes.substr(0, bytes.find('\0'));
        std::string name;
        size_t dir = parentOf(path, &name);
        if (dir == kNone) break;  // under a directory the trace never made
        auto known = byInode.find(r.inode);
        // A node with names left is an existing file, not a new one.
        if (known != byInode.end() && nodes[known->second].links > 0) {
          // An existing file opened with O_CREAT (or reached from outside).
          auto e = nodes[dir].entries.find(name);
          if (e != nodes[dir].entries.end() && e->second == known->second) break;
          nodes[known->second].links++;
          addNames(dir, i, {{name, known->second, false}});
          break;
        }
        Node n;
        // r.a of 2 makes a directory and 3 a symlink; anything else is a regular file.
        n.type = r.a == 2 ? 'd' : r.a == 3 ? 'l' : 'f';
        if (n.type == 'l') n.durable = bytes.substr(bytes.find('\0') + 1);
        n.links = 1;
        nodes.push_back(std::move(n));
        size_t id = nodes.size() - 1;
        byInode[r.inode] = id;
        auto old = nodes[dir].entries.find(name);
        // The node that held the name loses one name.
        if (old != nodes[dir].entries.end()) nodes[old->second].links--;
        addNames(dir, i, {{name, id, false}});
        break;
      }
      case kPlWrite:
      case kPlTruncate: nodes[nodeOf(r.inode)].pending.push_back(i); break;
      case kPlSyncBegin: begun[r.a] = i; break;
      case kPlSyncEnd: {
        auto b = begun.find(r.a);
        // A sync-end with no begin seen before the cut makes nothing durable.
        if (b == begun.end()) break;
        // Inode 0 marks a sync of the whole file system, which covers every node.
        if (r.inode == 0) {
          for (size_t id = 0; id < nodes.size(); id++) makeDurable(id, b->second);
        } else {
          makeDurable(nodeOf(r.inode), b->second);
        }
        begun.erase(b);
        break;
      }
      case kPlRename:
      case kPlLink: {
        size_t nul = bytes.find('\0');
        std::string from = bytes.substr(0, nul), to = bytes.substr(nul + 1);
        std::string fromName, toName;
        size_t fromDir = parentOf(from, &fromName), toDir = parentOf(to, &toName);
        size_t id = kNone;
        if (fromDir != kNone) {
          auto e = nodes[fromDir].entries.find(fromName);
          if (e != nodes[fromDir].entries.end()) id = e->second;
        }
        // When the source name cannot be found, the record's inode stands for the node.
        if (id == kNone) id = nodeOf(r.inode);
        if (toDir == kNone) break;
        if (fromDir == toDir && fromName == toName) break;  // changes nothing
        auto old = nodes[toDir].entries.find(toName);
        // The node the target name led to loses that name, unless it is the node being moved or
        // linked.
        if (old != nodes[toDir].entries.end() && old->second != id) nodes[old->second].links--;
        bool move = r.kind == kPlRename && fromDir != kNone;
        if (r.kind == kPlLink) nodes[id].links++;
        // A rename within one directory is a single change list, so the draw keeps or drops both
        // halves together; across directories each side is drawn apart, and the file can end with
        // both names or neither.
        if (move && fromDir == toDir) {
          addNames(toDir, i, {{toName, id, false}, {fromName, id, true}});
        } else {
          addNames(toDir, i, {{toName, id, false}});
          if (move) addNames(fromDir, i, {{fromName, id, true}});
        }
        break;
      }
      case kPlUnlink: {
        std::string name;
        size_t dir = parentOf(bytes, &name);
        if (dir == kNone) break;
        auto e = nodes[dir].entries.find(name);
        if (e == nodes[dir].entries.end()) break;
        size_t id = e->second;
        nodes[id].links--;
        addNames(dir, i, {{name, id, true}});
        break;
      }
      default:
        *err = "unknown record kind " + std::to_string(r.kind) + " at record " + std::to_string(i);
        return false;
    }
  }

  // The draw: for each inode in order, each pending change.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  Drawn d;
  std::vector<std::string> content(nodes.size());
  std::vector<std::map<std::string, size_t>> entries(nodes.size());
  for (size_t id = 0; id < nodes.size(); id++) {
    const Node& n = nodes[id];
    content[id] = n.durable;
    for (size_t rec : n.pending) {
      const Rec& r = recs_[rec];
      // A truncate is kept or dropped whole, with one coin.
      if (r.kind == kPlTruncate) {
        bool kept = coin(rng) < keep;
        (kept ? d.lengthsKept : d.lengthsDropped)++;
        if (kept) content[id].resize(r.a, '\0');
        continue;
      }
      // Page by page of the file.
      uint64_t at = r.a, end = r.a + r.size;
      while (at < end) {
        // Each piece ends at the next page boundary: 200 bytes at 4000 become 96 bytes up to 4096
        // and 104 bytes after, drawn apart.
        uint64_t pageEnd = std::min<uint64_t>(end, (at / kPage + 1) * kPage);
        bool kept = coin(rng) < keep;
        (kept ? d.pagesKept : d.pagesDropped)++;
        // at - r.a is the piece's offset inside the write's payload.
        if (kept) ApplyWrite(&content[id], at, trace_.data() + r.data + (at - r.a), pageEnd - at);
        at = pageEnd;
      }
    }
    entries[id] = n.durableEntries;
    for (const auto& [rec, changes] : n.pendingNames) {
      bool kept = coin(rng) < keep;
      (kept ? d.namesKept : d.namesDropped)++;
      if (kept) ApplyNames(&entries[id], changes);
    }
  }
  if (drawn) *drawn = d;

  // The image, from the root down.
  if (mkdir(image.c_str(), 0755) != 0 && errno != EEXIST) {
    *err = "cannot make " + image;
    return false;
  }
  std::set<size_t> above;  // directories on the way down (a cycle ends there)
  // Only names reachable from the root in the drawn entries are written; nodes left without a name
  // there do not appear.
  std::function<bool(size_t, const std::string&)> make = [&](size_t dir, const std::string& path) {
    above.insert(dir);
    for (const auto& [name, id] : entries[dir]) {
      std::string p = path + "/" + name;
      const Node& n = nodes[id];
      if (n.type == 'd') {
        // A directory already on the way down would recurse without end, so it is skipped.
        if (above.count(id)) continue;
        if (mkdir(p.c_str(), 0755) != 0 || !make(id, p)) {
          *err = "cannot make " + p;
          return false;
        }
      } else if (n.type == 'l') {
        if (symlink(content[id].c_str(), p.c_str()) != 0) {
          *err = "cannot make " + p;
          return false;
        }
      } else if (!WriteAll(p, content[id])) {
        *err = "cannot write " + p;
        return false;
      }
    }
    above.erase(dir);
    return true;
  };
  return make(0, image);
}

// Marks records at or after cut with "*", shows at most limit matching records before the cut and
// at most 10 after.
std::string PowerLoss::History(const std::string& needle, size_t cut, size_t limit) const {
  std::set<uint64_t> inodes;
  std::function<void(size_t, const std::string&)> walk = [&](size_t at, const std::string& path) {
    for (const auto& [name, id] : snap_[at].entries) {
      std::string p = path.empty() ? name : path + "/" + name;
      if (p.find(needle) != std::string::npos) inodes.insert(snap_[id].inode);
      if (snap_[id].type == 'd') walk(id, p);
    }
  };
  // Directories count as well: their syncs make names durable.
  for (const SnapNode& n : snap_)
    if (n.type == 'd') inodes.insert(n.inode);
  for (const Rec& r : recs_)
    if (r.kind == kPlCreate && r.a == 2) inodes.insert(r.inode);
  if (!snap_.empty()) walk(0, "");
  // A record whose path contains needle adds its inode, so that inode's writes and truncates are
  // listed too.
  for (const Rec& r : recs_)
    if ((r.kind == kPlCreate || r.kind == kPlRename || r.kind == kPlLink || r.kind == kPlUnlink) &&
        Bytes(r).find(needle) != std::string::npos)
      inodes.insert(r.inode);
  // Indexed by the record kind; a kind of 9 or more prints "?".
  static const char* kinds[] = {"?",        "create", "write", "truncate", "sync-begin",
                                "sync-end", "rename", "link",  "unlink"};
  std::vector<std::string> before, after;
  for (size_t i = 0; i < recs_.size(); i++) {
    const Rec& r = recs_[i];
    bool named =
        (r.kind == kPlCreate || r.kind == kPlRename || r.kind == kPlLink || r.kind == kPlUnlink) &&
        Bytes(r).find(needle) != std::string::npos;
    // Syncs of the whole file system (inode 0) are always shown, since they can make any pending
    // change durable.
    if (!named && !inodes.count(r.inode) &&
        !(r.inode == 0 && r.kind >= kPlSyncBegin && r.kind <= kPlSyncEnd))
      continue;
    std::ostringstream s;
    s << (i >= cut ? "* " : "  ") << "#" << i << " pid " << r.pid << " "
      << (r.kind < 9 ? kinds[r.kind] : "?") << " inode " << r.inode;
    if (r.kind == kPlWrite) s << " at " << r.a << " " << r.size << " bytes";
    if (r.kind == kPlTruncate) s << " to " << r.a;
    if (r.kind == kPlSyncBegin || r.kind == kPlSyncEnd)
      s << (r.inode ? "" : " (whole file system)");
    if (named || r.kind == kPlCreate || r.kind == kPlRename || r.kind == kPlLink ||
        r.kind == kPlUnlink) {
      std::string b = Bytes(r);
      // NUL separators are shown as '>', so a rename payload "a", NUL, "b" prints as "a>b".
      std::replace(b.begin(), b.end(), '\0', '>');
      s << " " << b;
    }
    (i < cut ? before : after).push_back(s.str());
  }
  // The records just before the cut, and a few after it.
  std::string out;
  // With 25 matching records before the cut and limit 20, from is 5 and the first 5 are replaced
  // by a count.
  size_t from = before.size() > limit ? before.size() - limit : 0;
  if (from) out += "  (" + std::to_string(from) + " earlier records left out)\n";
  for (size_t i = from; i < before.size(); i++) out += before[i] + "\n";
  for (size_t i = 0; i < after.size() && i < 10; i++) out += after[i] + "\n";
  return out;
}
