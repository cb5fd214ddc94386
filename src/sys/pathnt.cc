/*
 * Implements the Windows path syntax: joining a root with a canonical or local path, stripping a
 * root to leave a canonical remainder, and climbing to the parent directory. Every separator test
 * steps through the text one character at a time in the object's character set via CharStarts, so
 * only a one-byte '/' or '\' counts as a separator. Root comparison folds ASCII case and treats
 * '/' and '\' as equal. RootLength keeps a drive or leading separator from being climbed past.
 */
#include <memory>
#include <vector>

#include "support/charset.h"
#include "sys/pathsys.h"

namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Byte offsets where each character of s starts, plus s's length at the
// end.  Stepping whole characters keeps the second byte of a double-byte
// character (which may be 0x5C) from looking like a separator.
std::vector<int> CharStarts(const StrPtr& s, int charSet) {
  StrBuf copy(s);  // NUL-terminated for the stepper
  std::vector<int> starts;
  std::unique_ptr<CharStep> step(CreateCharStep(copy.Text(), charSet));
  const char* end = copy.Text() + copy.Length();
  while (step->Ptr() < end) {
    starts.push_back((int)(step->Ptr() - copy.Text()));
    if (!*step->Ptr()) break;
    step->Next();
  }
  // The closing entry makes st.size()-1 the character count, and st[i+1]-st[i] each character's
  // width in bytes. A NUL ends the walk early.
  starts.push_back(copy.Length());
  return starts;
}

bool LastCharIsSep(const StrPtr& s, int charSet) {
  if (s.IsEmpty()) return false;
  std::vector<int> st = CharStarts(s, charSet);
  // For example, "C:\" gives starts {0,1,2,3}: the last character starts at 2, is one byte wide
  // and is a separator.
  int lastStart = st[st.size() - 2];
  return st.back() - lastStart == 1 && IsSep(s[lastStart]);
}

bool HasDrive(const StrPtr& s) {
  return s.Length() >= 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

}  // namespace

void PathNT::JoinCanonical(const StrPtr& root, const StrPtr& canonical) {
  // A root of "null" means there is no root, so canonical "a/b" becomes just "a\b".
  bool noRoot = root == "null";
  StrBuf::Set(noRoot ? StrRef("") : StrRef(root));
  if (!noRoot && !LastCharIsSep(root, charSet_)) Append("\\");
  std::vector<int> st = CharStarts(canonical, charSet_);
  for (size_t i = 0; i + 1 < st.size(); i++) {
    int a = st[i], n = st[i + 1] - st[i];
    if (n == 1 && canonical[a] == '/')
      Append('\\');
    else
      Append(canonical.Text() + a, n);
  }
}

void PathNT::JoinLocal(const StrPtr& root, const StrPtr& local) {
  if ((local.Length() > 0 && IsSep(local[0])) || HasDrive(local)) {
    StrBuf::Set(local);
    return;
  }
  StrBuf::Set(root);
  const char* p = local.Text();
  const char* end = p + local.Length();
  for (;;) {
    long left = end - p;
    // Only leading "." and ".." components are applied. For example, root "C:\a\b" with "..\..\x"
    // climbs to "C:\a", then to "C:\", and gives "C:\x".
    if (left >= 2 && p[0] == '.' && p[1] == '.' && (left == 2 || IsSep(p[2]))) {
      ToParentDir();
      p += left == 2 ? 2 : 3;
    } else if (left >= 1 && p[0] == '.' && (left == 1 || IsSep(p[1]))) {
      p += left == 1 ? 1 : 2;
    } else {
      break;
    }
  }
  if (p < end && Length() > 0 && !LastCharIsSep(*this, charSet_)) Append("\\");
  Append(p, (int)(end - p));
}

bool PathNT::StripRoot(const StrPtr& root, StrBuf* target) {
  int n = root.Length();
  if (Length() < n) return false;
  for (int i = 0; i < n; i++) {
    unsigned char a = (unsigned char)Text()[i], b = (unsigned char)root[i];
    if (IsSep((char)a) && IsSep((char)b)) continue;
    if (StrPtr::FoldChar(a) != StrPtr::FoldChar(b)) return false;
  }
  const char* rest = Text() + n;
  // A root without a trailing separator must be followed by a separator or by the end, so "C:\ab"
  // does not lie under "C:\a".
  if (!LastCharIsSep(root, charSet_)) {
    if (IsSep(*rest))
      rest++;
    else if (*rest)
      return false;
  }
  if (!*rest) return true;
  StrRef r(rest);
  // The remainder always starts with '/': root "C:\r\" and path "C:\r\a\b" append "/a/b". A path
  // equal to the root appends nothing.
  if (!IsSep(*rest)) target->Append("/");
  std::vector<int> st = CharStarts(r, charSet_);
  for (size_t i = 0; i + 1 < st.size(); i++) {
    int a = st[i], len = st[i + 1] - st[i];
    if (len == 1 && r[a] == '\\')
      target->Append('/');
    else
      target->Append(r.Text() + a, len);
  }
  return true;
}

int PathNT::RootLength() const {
  if (HasDrive(*this)) return (Length() > 2 && IsSep(Text()[2])) ? 3 : 2;
  if (Length() > 0 && IsSep(Text()[0])) return 1;
  return 0;
}

bool PathNT::ToParentDir(StrBuf* last) {
  int keep = RootLength();
  std::vector<int> st = CharStarts(*this, charSet_);
  // Separator positions after the root part.
  std::vector<int> seps;
  for (size_t i = 0; i + 1 < st.size(); i++)
    if (st[i + 1] - st[i] == 1 && IsSep(Text()[st[i]]) && st[i] >= keep) seps.push_back(st[i]);
  int end = Length();
  // One trailing separator is ignored, so "C:\a\b\" drops "b" and leaves "C:\a", just as "C:\a\b"
  // does.
  if (!seps.empty() && seps.back() == end - 1 && end - 1 >= keep && end > 1) {
    end--;  // one trailing separator
    seps.pop_back();
  }
  int start = seps.empty() ? keep : seps.back() + 1;
  // When nothing lies past the root, as with "C:\" or "\", the text is left unchanged.
  if (start >= end) return false;
  if (last) last->Set(Text() + start, end - start);
  int cut = seps.empty() ? keep : seps.back();
  if (cut < keep) cut = keep;
  SetLength(cut);
  return true;
}
