// Keyword expansion and contraction.
//
// LbrKeywords: the dictionary of one revision.  Id and Header are always
// known; File, Revision, Change, Date, DateTime and Author only for types
// with all keywords (+k, not +ko).  Without a revision (the contracting
// dictionary) every known keyword has the empty value; with one, values are
//   Id, Header  depot file "#" revision      File      depot file
//   Revision    "#" revision ("#none" for 0)  Change    number ("default" for 0)
//   Date        "%04d/%02d/%02d" local time  DateTime  ... " %02d:%02d:%02d"
//   Author      the change's user
// Every "$" in a depot file or user name is written "&#36;".
//
// KeywordFilter: rewrites a byte stream fed in pieces of any size.  After a
// "$" it collects bytes up to the next "$"; a newline or NUL first gives up
// (the collected bytes pass unchanged).  With the closing "$": the name is
// the text before the first ":"; a known name becomes "name: value $" (or
// "name$" for an empty value); an unknown one passes unchanged and its
// closing "$" opens the next candidate.  So $Id$, $Id:x$ and $Id: x $ all
// become the same text.
//
// LbrKeyed: an Lbr that passes reads and writes of an inner archive (owned)
// through a KeywordFilter, 4096 bytes at a time.
#pragma once

#include <memory>

#include "lbr/filetype.h"
#include "lbr/lbr.h"

class LbrKeywords {
 public:
  explicit LbrKeywords(FileType type) : type_(type) {}
  // Switches to expansion for this revision.
  void SetRevision(const StrPtr& depotFile, int rev, int change, long long date,
                   const StrPtr& author);
  // True for a known keyword; *value gets its value.
  bool Lookup(const StrPtr& name, StrBuf* value) const;

 private:
  FileType type_;
  bool expanding_ = false;
  StrBuf depotFile_, author_;
  int rev_ = 0, change_ = 0;
  long long date_ = 0;
};

class KeywordFilter {
 public:
  explicit KeywordFilter(const LbrKeywords* dict) : dict_(dict) {}
  void Feed(const char* p, int n, StrBuf* out);
  // Passes on whatever is still being collected.
  void Finish(StrBuf* out);

 private:
  void Closed(StrBuf* out);
  const LbrKeywords* dict_;
  bool collecting_ = false;
  StrBuf held_;  // bytes after the opening "$"
  StrBuf value_;
};

class LbrKeyed : public Lbr {
 public:
  LbrKeyed(std::unique_ptr<Lbr> inner, const LbrKeywords& dict);

  void Open(bool forWrite, Error* e) override;
  void Write(const char* buf, int len, Error* e) override;
  int Read(char* buf, int maxLen, Error* e) override;
  void Close(Error* e) override;
  void SetRevisionTime(long long t) override { inner_->SetRevisionTime(t); }
  void Commit(Error* e) override { inner_->Commit(e); }
  long long ArchiveTime() override { return inner_->ArchiveTime(); }
  void Delete(Error* e) override { inner_->Delete(e); }

 private:
  std::unique_ptr<Lbr> inner_;
  LbrKeywords dict_;
  std::unique_ptr<KeywordFilter> filter_;
  bool writing_ = false;
  bool innerDone_ = false;
  StrBuf out_;
  int outPos_ = 0;
};
