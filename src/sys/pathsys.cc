/*
 * Chooses a PathSys by OS name and implements the Unix syntax, where '/' is the only separator and
 * names compare byte for byte. JoinLocal applies leading "." and ".." through ToParentDir and
 * ignores its result; this works because ToParentDir leaves the text unchanged when there is
 * nothing to remove.
 */
#include "sys/pathsys.h"

#include <cstring>

#include "support/error.h"
#include "sys/msgsys.h"

PathSys* CreatePath(const char* os, Error* e) {
  // The names are compared exactly, with case, so "unix" or "nt" fails.
  if (!std::strcmp(os, "UNIX")) return new PathUNIX;
  if (!std::strcmp(os, "vms")) return new PathVMS;
  if (!std::strcmp(os, "NT")) return new PathNT;
  if (!std::strcmp(os, "Mac")) return new PathMAC;
  e->Set(MsgSys::BadOsForPaths) << os;
  return nullptr;
}

// Unlike the named form, this one never fails and needs no Error.
PathSys* CreatePath() { return new PathUNIX; }

void PathUNIX::JoinCanonical(const StrPtr& root, const StrPtr& canonical) {
  StrBuf::Set(root);
  // For example, root "/r" with "a/b" gives "/r/a/b", and an empty root gives "/a/b".
  if (root.IsEmpty() || root[root.Length() - 1] != '/') Append("/");
  Append(canonical);
}

void PathUNIX::JoinLocal(const StrPtr& root, const StrPtr& local) {
  if (local.Length() > 0 && local[0] == '/') {
    StrBuf::Set(local);
    return;
  }
  StrBuf::Set(root);
  const char* p = local.Text();
  const char* end = p + local.Length();
  // Leading "." and ".." components, each only when followed by '/' or
  // the end; the '/' goes with it.
  for (;;) {
    if (end - p >= 2 && p[0] == '.' && p[1] == '.' && (end - p == 2 || p[2] == '/')) {
      ToParentDir();
      // For example, "/r/s" with "../x" climbs to "/r" and then gives "/r/x".
      p += (end - p == 2) ? 2 : 3;
    } else if (end - p >= 1 && p[0] == '.' && (end - p == 1 || p[1] == '/')) {
      p += (end - p == 1) ? 1 : 2;
    } else {
      break;
    }
  }
  if (p < end && Length() > 0 && Text()[Length() - 1] != '/') Append("/");
  Append(p, (int)(end - p));
}

bool PathUNIX::StripRoot(const StrPtr& root, StrBuf* target) {
  int n = root.Length();
  // The match is case-sensitive, unlike on NT and Mac.
  if (Length() < n || std::memcmp(Text(), root.Text(), n) != 0) return false;
  const char* rest = Text() + n;
  bool rootEndsInSlash = n > 0 && root[n - 1] == '/';
  if (!rootEndsInSlash) {
    if (*rest == '/')
      rest++;
    else if (*rest)
      return false;
  }
  if (*rest) {
    if (*rest != '/') target->Append("/");
    target->Append(rest);
  }
  return true;
}

bool PathUNIX::ToParentDir(StrBuf* last) {
  int end = Length();
  // "/a/b/" and "/a/b" both drop "b" and leave "/a"; "/a" leaves "/"; "/" or "" returns false; a
  // relative "a" becomes empty.
  if (end > 1 && Text()[end - 1] == '/') end--;  // one trailing '/'
  int start = end;
  while (start > 0 && Text()[start - 1] != '/') start--;
  if (start == end) return false;  // nothing but '/' (or empty)
  if (last) last->Set(Text() + start, end - start);
  // Drop the '/' before the component unless it is the leading one.
  int cut = start;
  if (cut > 1) cut--;
  SetLength(cut);
  return true;
}
