// FileIOUnicode: a text file whose content passes through a character-set
// translator on its way between the descriptor and the line-end buffer.
//
// Reading: raw bytes are read into raw_, translated (file set -> UTF-8)
// into the text buffer, and then line endings are translated as in
// FileIOBuffer.  Bytes of a character cut by the end of a read are kept at
// the start of raw_ for the next fill.
// Writing: line endings are translated into the text buffer, which is
// translated back (UTF-8 -> file set, with the translator's Reverse())
// into raw_ before each descriptor write; a character cut by the end of
// the buffer waits for the next flush.
//
// The translator is borrowed (SetContentTranslator); without one the class
// behaves exactly as FileIOBuffer.  Errors: "Translation of file content
// failed near line %arg%" (the translator's line number) and "Partial
// character in translation" when nothing at all could be converted.
#pragma once

#include "sys/fileiobuffer.h"

class CharSetCvt;

class FileIOUnicode : public FileIOBuffer {
 public:
  explicit FileIOUnicode(int lineEndMode = LEM_LF) : FileIOBuffer(lineEndMode) {}
  ~FileIOUnicode() override;

  void SetContentTranslator(CharSetCvt* cvt) override { cvt_ = cvt; }
  bool PlainBytes() const override { return !cvt_ && FileIOBuffer::PlainBytes(); }
  void Open(FileOpenMode mode, Error* e) override;
  void Close(Error* e) override;
  void SeekTo(long long offset, Error* e) override;

 protected:
  void FlushBuffer(Error* e) override;
  int FillBuffer(Error* e) override;

 private:
  CharSetCvt* cvt_ = nullptr;  // borrowed: file set -> UTF-8
  CharSetCvt* rev_ = nullptr;  // owned while open for write: UTF-8 -> file set
  bool rawEof_ = false;
  int rawCnt_ = 0;
  char raw_[kFileBlock];
};
