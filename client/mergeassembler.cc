#include "mergeassembler.h"

void MergeAssembler::AppendLine(std::string* out, const std::string& text) {
  out->append(text);
  if (!text.empty() && text.back() != '\n') out->push_back('\n');
}

void MergeAssembler::EndRegion() {
  // Classify the region by the tags its pieces carried.
  if (!inConflict_) {
    if (seen_ & (Tag(0x05) | Tag(0x0a))) theirChanges_++;
    else if (seen_ & (Tag(0x03) | Tag(0x0c))) yourChanges_++;
    else if (seen_ & (Tag(0x01) | Tag(0x0e))) bothChanges_++;
  }
  seen_ = 0;
  if (inConflict_) {
    result_ += "<<<< base: " + baseName_ + "\n";
    AppendLine(&result_, cBase_);
    result_ += "==== theirs: " + theirName_ + "\n";
    AppendLine(&result_, cTheirs_);
    result_ += "==== yours: " + yourName_ + "\n";
    AppendLine(&result_, cYours_);
    result_ += ">>>> end\n";
    conflicts_++;
  }
  inConflict_ = false;
  cBase_.clear();
  cTheirs_.clear();
  cYours_.clear();
}

void MergeAssembler::Add(int bits, const std::string& text) {
  if (bits == 0x0f && text.empty()) {  // region separator
    EndRegion();
    return;
  }
  if (bits & kBase) base_ += text;
  if (bits & kTheirs) theirs_ += text;
  if (bits & kYours) yours_ += text;

  if (bits & kConflict) {
    inConflict_ = true;
    if (bits & kBase) cBase_ += text;
    else if (bits & kTheirs) cTheirs_ += text;
    else if (bits & kYours) cYours_ += text;
    return;
  }
  if (inConflict_) EndRegion();
  seen_ |= Tag(bits);
  if (bits & kResult) result_ += text;
}

void MergeAssembler::Finish() { EndRegion(); }
