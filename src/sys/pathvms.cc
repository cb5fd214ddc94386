/*
 * Implements the VMS path syntax by parsing the text into a device, a list of directory names and
 * a file name, changing those parts, and formatting them back. JoinLocal builds on ToParentDir and
 * JoinCanonical, and StripRoot compares parsed parts, so every operation depends on Parse and
 * Format agreeing.
 */
#include <cstring>
#include <vector>

#include "sys/pathsys.h"

// A VMS path: "device:[dir.dir]name.ext".  The top directory of a device
// is written [000000].
namespace {

struct VmsPath {
  StrBuf device;  // with its ':' (may be empty)
  std::vector<StrBuf> dirs;
  StrBuf name;

  // "D:[a.b]c.txt" parses to device "D:", dirs a and b, and name "c.txt". Without both brackets,
  // the text up to the first ':' inclusive is the device and the rest is the name. Empty names
  // between dots are skipped, and a lone [000000] reads as no directories, matching Format.
  void Parse(const StrPtr& s) {
    const char* p = s.Text();
    const char* end = p + s.Length();
    const char* open = (const char*)std::memchr(p, '[', end - p);
    const char* close = open ? (const char*)std::memchr(open, ']', end - open) : nullptr;
    if (open && close) {
      device.Set(p, (int)(open - p));
      const char* d = open + 1;
      while (d < close) {
        const char* dot = (const char*)std::memchr(d, '.', close - d);
        if (!dot) dot = close;
        if (dot > d) dirs.emplace_back(StrRef(d, (int)(dot - d)));
        d = dot + 1;
      }
      if (dirs.size() == 1 && dirs[0] == "000000") dirs.clear();
      name.Set(close + 1, (int)(end - close - 1));
    } else {
      const char* colon = (const char*)std::memchr(p, ':', end - p);
      const char* n = colon ? colon + 1 : p;
      device.Set(p, (int)(n - p));
      name.Set(n, (int)(end - n));
    }
  }

  void Format(StrBuf* out) const {
    out->Set(device);
    out->Append("[");
    if (dirs.empty()) out->Append("000000");
    for (size_t i = 0; i < dirs.size(); i++) {
      if (i) out->Append(".");
      out->Append(dirs[i]);
    }
    out->Append("]");
    out->Append(name);
  }
};

bool FoldedEqual(const StrPtr& a, const StrPtr& b) { return a.CompareFolded(b) == 0; }

}  // namespace

void PathVMS::JoinCanonical(const StrPtr& root, const StrPtr& canonical) {
  VmsPath v;
  v.Parse(root);
  // Only the root's device and directories are kept; its file name is dropped.
  v.name.Clear();
  const char* p = canonical.Text();
  const char* end = p + canonical.Length();
  for (;;) {
    const char* slash = (const char*)std::memchr(p, '/', end - p);
    if (!slash) break;
    if (slash > p) v.dirs.emplace_back(StrRef(p, (int)(slash - p)));
    p = slash + 1;
  }
  v.name.Set(p, (int)(end - p));
  // A name without '.' gets a trailing one, so canonical "a/b" under "D:[r]" becomes "D:[r.a]b.";
  // StripRoot removes that dot again.
  if (!v.name.IsEmpty() && !std::memchr(v.name.Text(), '.', v.name.Length())) v.name.Append(".");
  v.Format(this);
}

void PathVMS::JoinLocal(const StrPtr& root, const StrPtr& local) {
  // Any ':' or '[' marks a complete VMS path, which replaces the root.
  if (std::memchr(local.Text(), ':', local.Length()) || std::memchr(local.Text(), '[', local.Length())) {
    StrBuf::Set(local);
    return;
  }
  StrBuf::Set(root);
  const char* p = local.Text();
  const char* end = p + local.Length();
  for (;;) {
    long left = end - p;
    if (left >= 2 && p[0] == '.' && p[1] == '.' && (left == 2 || p[2] == '/')) {
      ToParentDir();
      p += left == 2 ? 2 : 3;
    } else if (left >= 1 && p[0] == '.' && (left == 1 || p[1] == '/')) {
      p += left == 1 ? 1 : 2;
    } else {
      break;
    }
  }
  StrBuf base(*this);
  if (p < end) JoinCanonical(base, StrRef(p, (int)(end - p)));
}

bool PathVMS::StripRoot(const StrPtr& root, StrBuf* target) {
  VmsPath r, me;
  r.Parse(root);
  me.Parse(*this);
  // A root that names a file contains nothing. Device and directories compare ignoring case. For
  // example, root "D:[a]" with "D:[a.b]c." appends "/b/c".
  if (!r.name.IsEmpty() || !FoldedEqual(r.device, me.device) || r.dirs.size() > me.dirs.size())
    return false;
  for (size_t i = 0; i < r.dirs.size(); i++)
    if (!FoldedEqual(r.dirs[i], me.dirs[i])) return false;
  StrBuf name(me.name);
  if (name.Length() > 0 && name[name.Length() - 1] == '.') name.SetLength(name.Length() - 1);
  for (size_t i = r.dirs.size(); i < me.dirs.size(); i++) target->Append("/").Append(me.dirs[i]);
  if (!name.IsEmpty()) target->Append("/").Append(name);
  return true;
}

bool PathVMS::ToParentDir(StrBuf* last) {
  VmsPath v;
  v.Parse(*this);
  // The file name goes first, then the last directory: "D:[a.b]c." becomes "D:[a.b]", then
  // "D:[a]", then "D:[000000]", and after that the call returns false.
  if (!v.name.IsEmpty()) {
    if (last) last->Set(v.name);
    v.name.Clear();
  } else if (!v.dirs.empty()) {
    if (last) last->Set(v.dirs.back());
    v.dirs.pop_back();
  } else {
    return false;
  }
  StrBuf out;
  v.Format(&out);
  StrBuf::Set(out);
  return true;
}
