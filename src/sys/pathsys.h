// PathSys: builds and takes apart local path names, so that the same code
// can join a root with a canonical "a/b/c" path whatever the host syntax.
// A PathSys is itself the StrBuf holding the path being built.
//
//   PathUNIX  separator '/'
//   PathNT    separators '/' and '\'; names compare ignoring ASCII case;
//             multi-byte characters are stepped with the path's character
//             set so a trail byte is never taken for a separator
//   PathMAC   separator ':'; names compare ignoring ASCII case
//   PathVMS   "device:[dir.dir]name.ext"; the top directory is [000000]
//
// Operations (the result is this object's text):
//   JoinCanonical(root, canonical)  root + separator + canonical "a/b/c"
//   JoinLocal(root, local)          a local path relative to root, with
//                                   leading "." and ".." applied
//   StripRoot(root, target)         if this path lies under root, appends
//                                   the remainder as "/a/b" to target
//   ToParentDir(last)               drops the last component (stored in
//                                   *last when given); false if none
#pragma once

#include "support/strbuf.h"

class Error;

class PathSys : public StrBuf {
 public:
  PathSys() = default;
  virtual ~PathSys() = default;
  PathSys(const PathSys&) = delete;
  PathSys& operator=(const PathSys&) = delete;

  virtual void JoinCanonical(const StrPtr& root, const StrPtr& canonical) = 0;
  virtual void JoinLocal(const StrPtr& root, const StrPtr& local) = 0;
  virtual bool StripRoot(const StrPtr& root, StrBuf* target) = 0;
  virtual bool ToParentDir(StrBuf* last = nullptr) = 0;
  virtual void SetCharSet(int charSet) { charSet_ = charSet; }

  void Set(const StrPtr& s) { StrBuf::Set(s); }
  void Set(const char* s) { StrBuf::Set(s); }

 protected:
  int charSet_ = 0;
};

class PathUNIX : public PathSys {
 public:
  void JoinCanonical(const StrPtr& root, const StrPtr& canonical) override;
  void JoinLocal(const StrPtr& root, const StrPtr& local) override;
  bool StripRoot(const StrPtr& root, StrBuf* target) override;
  bool ToParentDir(StrBuf* last = nullptr) override;
};

class PathNT : public PathSys {
 public:
  void JoinCanonical(const StrPtr& root, const StrPtr& canonical) override;
  void JoinLocal(const StrPtr& root, const StrPtr& local) override;
  bool StripRoot(const StrPtr& root, StrBuf* target) override;
  bool ToParentDir(StrBuf* last = nullptr) override;

 private:
  // Length of the part that ToParentDir never removes ("C:\", "\\", "\").
  int RootLength() const;
};

class PathMAC : public PathSys {
 public:
  void JoinCanonical(const StrPtr& root, const StrPtr& canonical) override;
  void JoinLocal(const StrPtr& root, const StrPtr& local) override;
  bool StripRoot(const StrPtr& root, StrBuf* target) override;
  bool ToParentDir(StrBuf* last = nullptr) override;
};

class PathVMS : public PathSys {
 public:
  void JoinCanonical(const StrPtr& root, const StrPtr& canonical) override;
  void JoinLocal(const StrPtr& root, const StrPtr& local) override;
  bool StripRoot(const StrPtr& root, StrBuf* target) override;
  bool ToParentDir(StrBuf* last = nullptr) override;
};

// "UNIX", "vms", "NT", "Mac" (exact names); others set
// "Don't know how to translate paths for OS '%arg%'!" and give nullptr.
// The caller owns the result.
PathSys* CreatePath(const char* os, Error* e);
PathSys* CreatePath();  // PathUNIX
