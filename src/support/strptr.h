// StrPtr: a borrowed view of bytes with a length.  It does not own the bytes;
// they are usually NUL-terminated but the length rules.  StrRef is a StrPtr
// built from a pointer (and optional length).  Name comparisons follow the
// process-wide case mode:
//   0  byte by byte
//   1  ASCII A-Z folded to lower case
//   2  ordered as mode 1, ties broken by the byte comparison
#pragma once

#include <cstring>
#include <string_view>

class StrPtr {
 public:
  StrPtr() : buffer_(const_cast<char*>("")), length_(0) {}
  StrPtr(const StrPtr&) = default;
  StrPtr& operator=(const StrPtr&) = default;

  const char* Text() const { return buffer_; }
  char* Value() const { return buffer_; }
  int Length() const { return length_; }
  bool IsEmpty() const { return length_ == 0; }
  char operator[](int i) const { return buffer_[i]; }
  std::string_view View() const { return std::string_view(buffer_, length_); }

  // Comparisons under the current case mode (negative, 0, positive).
  int Compare(const StrPtr& other) const;
  int ComparePrefix(const StrPtr& other, int n) const;  // over at most n bytes
  int CompareFolded(const StrPtr& other) const;  // always mode 1 rules
  int CompareExact(const StrPtr& other) const;   // always mode 0 rules

  bool operator==(const StrPtr& o) const { return View() == o.View(); }
  bool operator!=(const StrPtr& o) const { return View() != o.View(); }
  bool operator==(const char* s) const { return View() == s; }
  bool operator!=(const char* s) const { return View() != s; }

  // Skips leading white space, an optional sign, then decimal digits;
  // anything else ends the number (no digits gives 0).
  int Atoi() const;
  long long Atoi64() const;

  // Character equality under the case mode (folded in mode 1 only).
  static bool CharEqual(char a, char b);

  static void SetCaseMode(int mode) { caseMode_ = mode; }
  static int CaseMode() { return caseMode_; }
  static bool CaseFolding() { return caseMode_ != 0; }

  static int FoldChar(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

 protected:
  StrPtr(char* p, int n) : buffer_(p), length_(n) {}
  char* buffer_;
  int length_;

 private:
  static inline int caseMode_ = 0;
};

// A StrPtr over bytes the caller keeps alive.
class StrRef : public StrPtr {
 public:
  StrRef() = default;
  StrRef(const char* s) : StrPtr(const_cast<char*>(s), (int)std::strlen(s)) {}
  StrRef(const char* s, int n) : StrPtr(const_cast<char*>(s), n) {}
  StrRef(const StrPtr& s) : StrPtr(s) {}
  StrRef(std::string_view v) : StrPtr(const_cast<char*>(v.data()), (int)v.size()) {}
  void Set(const char* s) { buffer_ = const_cast<char*>(s); length_ = (int)std::strlen(s); }
  void Set(const char* s, int n) { buffer_ = const_cast<char*>(s); length_ = n; }
  void Set(const StrPtr& s) { buffer_ = s.Value(); length_ = s.Length(); }

  static const StrRef& Null();
};

// Case-mode comparison of raw bytes; the building block of StrPtr::Compare.
int StrCompare(const char* a, int alen, const char* b, int blen, int mode);
