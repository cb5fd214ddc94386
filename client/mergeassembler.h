// MergeAssembler: builds the merged file from the tagged pieces of text a
// server streams during a merge.  Each piece carries bits saying which
// files it belongs to:
//   1 base, 2 theirs, 4 yours, 8 result, 16 conflict
// and a piece tagged 0x0f with no text separates regions.  Result pieces
// outside conflicts go straight into the merged text; a conflicting region
// is written as
//   <<<< base: BASENAME        (the base text)
//   ==== theirs: THEIRNAME     (their text)
//   ==== yours: YOURNAME       (your text)
//   >>>> end
// With showAll (resolve -v) every changed region is written that way, not
// only the conflicting ones.  Each leg's whole text is kept too, so that
// "theirs" or "yours" can be accepted instead of the merge.
#pragma once

#include <string>

class MergeAssembler {
 public:
  enum Bits { kBase = 1, kTheirs = 2, kYours = 4, kResult = 8, kConflict = 16 };

  MergeAssembler(std::string baseName, std::string theirName, std::string yourName,
                 bool showAll = false)
      : baseName_(std::move(baseName)), theirName_(std::move(theirName)),
        yourName_(std::move(yourName)), showAll_(showAll) {}

  void Add(int bits, const std::string& text);
  void Finish();

  const std::string& Result() const { return result_; }
  const std::string& Base() const { return base_; }
  const std::string& Theirs() const { return theirs_; }
  const std::string& Yours() const { return yours_; }
  int Conflicts() const { return conflicts_; }
  int TheirChanges() const { return theirChanges_; }
  int YourChanges() const { return yourChanges_; }
  int BothChanges() const { return bothChanges_; }
  // Regions written between markers in Result(): the conflicts, and with
  // showAll every changed region.  A result with any is no clean merge.
  int Marked() const { return marked_; }

 private:
  void EndRegion();
  static void AppendLine(std::string* out, const std::string& text);

  std::string baseName_, theirName_, yourName_;
  std::string base_, theirs_, yours_, result_;
  // The region being received: each leg's text and the result's.
  std::string cBase_, cTheirs_, cYours_, cResult_;
  bool showAll_ = false;
  bool open_ = false;  // a region (other than common text) is open
  bool inConflict_ = false;
  static unsigned Tag(int bits) { return 1u << (bits & 31); }
  unsigned seen_ = 0;  // tags seen in the current region, as Tag() bits
  int conflicts_ = 0, theirChanges_ = 0, yourChanges_ = 0, bothChanges_ = 0, marked_ = 0;
};
