// RcsCheckout: the content of one revision of a parsed archive, built
// without copying text: a table of pieces, each a run of whole lines of a
// source text (the head's text or an edit script).
//
// Check-out of revision A: start with one piece covering every line of the
// head's text, then step from the head toward A (RcsArchive::Step),
// applying each stepped-to node's text as an edit script:
//   "dL N"  delete N lines starting at old line L
//   "aL N"  insert the N script lines that follow after old line L
// Line numbers refer to the revision before the script; commands come in
// increasing line order.  Reading walks the pieces and turns "@@" back into
// "@" for stored strings.
//
// States: empty --Start--> ready (pieces built) --Read...--> ended.
#pragma once

#include <memory>
#include <vector>

#include "lbr/rcsarchive.h"

class RcsCheckout {
 public:
  // Builds the pieces of rev.  file names the archive in messages.
  bool Start(RcsArchive* archive, const StrPtr& rev, const StrPtr& file, Error* e);
  // The next bytes; 0 at the end.
  int Read(char* buf, int maxLen);
  // The whole content (from the start, whatever was read before).
  void ReadAll(StrBuf* out);

  // Applies one edit script to the pieces (exposed for tests).
  bool Apply(const RcsText& script, Error* e);
  // Sets the pieces to all of text.
  void Reset(const RcsText& text);
  int PieceCount() const { return (int)pieces_.size(); }

 private:
  struct Source {
    RcsText text;
    std::vector<long long> lineStart;  // byte offset of each line
  };
  struct Piece {
    int src;
    long long first;  // 0-based line in the source
    long long count;
  };
  int AddSource(const RcsText& text);
  long long LineOffset(const Source& s, long long line) const;

  std::vector<std::unique_ptr<Source>> sources_;
  std::vector<Piece> pieces_;
  // Read position.
  size_t readPiece_ = 0;
  long long readPos_ = 0;  // byte offset in the piece's source
  bool readStarted_ = false;
};
