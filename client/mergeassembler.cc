/*
 * Turns the server's stream of tagged merge pieces into a merged text and per-leg texts. Add puts
 * each piece into the whole base, theirs and yours texts and into the open region's buffers.
 * EndRegion flushes a region into result_, either as its result text or as a marked block, and
 * counts it. A region ends at the next separator, at text common to all three, or at Finish, so
 * Finish must follow the last Add or the last region is lost.
 */
#include "mergeassembler.h"

void MergeAssembler::AppendLine(std::string* out, const std::string& text) {
  out->append(text);
  if (!text.empty() && text.back() != '\n') out->push_back('\n');
}

void MergeAssembler::EndRegion() {
  if (!open_) return;
  open_ = false;
  // Classify the region by the tags its pieces carried.
  bool changed = true;
  // Each region is counted once, conflict first; for example pieces 0x05 (base and yours alike)
  // and 0x0a (theirs, in the result) make a change of theirs; a region of neither kind counts as
  // unchanged.
  if (inConflict_) conflicts_++;
  else if (seen_ & (Tag(0x05) | Tag(0x0a))) theirChanges_++;
  else if (seen_ & (Tag(0x03) | Tag(0x0c))) yourChanges_++;
  else if (seen_ & (Tag(0x01) | Tag(0x0e))) bothChanges_++;
  else changed = false;
  if (inConflict_ || (showAll_ && changed)) {
    marked_++;
    result_ += "<<<< base: " + baseName_ + "\n";
    AppendLine(&result_, cBase_);
    result_ += "==== theirs: " + theirName_ + "\n";
    AppendLine(&result_, cTheirs_);
    result_ += "==== yours: " + yourName_ + "\n";
    AppendLine(&result_, cYours_);
    result_ += ">>>> end\n";
  } else {
    // An unmarked region contributes only its result pieces, never the legs' texts.
    result_ += cResult_;
  }
  seen_ = 0;
  inConflict_ = false;
  cBase_.clear();
  cTheirs_.clear();
  cYours_.clear();
  cResult_.clear();
}

void MergeAssembler::Add(int bits, const std::string& text) {
  // Tested before the leg texts are touched, so an empty separator adds nothing anywhere; it
  // closes the previous region and opens a new one.
  if (bits == 0x0f && text.empty()) {  // region separator: a region begins
    EndRegion();
    open_ = true;
    return;
  }
  if (bits & kBase) base_ += text;
  if (bits & kTheirs) theirs_ += text;
  if (bits & kYours) yours_ += text;
  // Common text has already gone into all three legs above; the open region is flushed first so
  // that result_ keeps the stream's order.
  if (bits == 0x0f) {  // text common to all three ends any region
    EndRegion();
    result_ += text;
    return;
  }
  open_ = true;
  // Tag uses only the low five bits, so every combination up to 0x1f has its own bit in the 32-bit
  // mask.
  seen_ |= Tag(bits);
  if (bits & kConflict) inConflict_ = true;
  if (bits & kBase) cBase_ += text;
  if (bits & kTheirs) cTheirs_ += text;
  if (bits & kYours) cYours_ += text;
  // Conflicting pieces never reach cResult_; a conflict region is always written between markers
  // instead.
  if ((bits & kResult) && !(bits & kConflict)) cResult_ += text;
}

void MergeAssembler::Finish() { EndRegion(); }
