/*
 * Builds the archive object for a kind and runs whole-revision operations over the Lbr interface:
 * copying between archives and local files, hashing content, sizing content, and wrapping an
 * archive for keyword processing. Each operation opens its own ends, streams blocks through Pump
 * or a read loop, then closes them. A written archive is committed only when no error has been
 * set. The Checked, Checkout and Checkin forms call the plain operations and, on failure, add a
 * message naming the archive file over the cause already in e.
 */
#include "lbr/lbr.h"

#include <cstring>

#include "lbr/lbrdb.h"
#include "lbr/lbrfile.h"
#include "lbr/lbrkeyed.h"
#include "lbr/lbrrcs.h"
#include "lbr/msglbr.h"
#include "support/md5.h"
#include "sys/filesys.h"

// Kind 7 builds LbrUncompress, which reads the kind-3 file without decompressing it. Any kind
// outside 0..7, such as 9, sets the error with that number and returns null, so callers must test
// e before using the result.
std::unique_ptr<Lbr> CreateLbr(int kind, const StrPtr& lbrFile, const StrPtr& lbrRev, Error* e) {
  switch (kind) {
    case LBR_RCS: return std::make_unique<LbrRcs>(lbrFile, lbrRev);
    case LBR_BINARY: return std::make_unique<LbrBinary>(lbrFile, lbrRev);
    case LBR_DB: return std::make_unique<LbrDb>(lbrFile, lbrRev);
    case LBR_COMPRESS: return std::make_unique<LbrCompress>(lbrFile, lbrRev);
    case LBR_TEMPOBJ: return std::make_unique<LbrTempobj>(lbrFile, lbrRev);
    case LBR_PURGED: return std::make_unique<LbrPurged>(lbrFile, lbrRev);
    case LBR_COMP_TEMPOBJ: return std::make_unique<LbrCompTempobj>(lbrFile, lbrRev);
    case LBR_UNCOMPRESS: return std::make_unique<LbrUncompress>(lbrFile, lbrRev);
    default: e->Set(MsgLbr::UnsupportedType) << kind; return nullptr;
  }
}

// Opening a purged revision fails in either direction, and the message names the revision and the
// file. Because of that, LbrSize on a purged revision returns -1 and LbrCopy never writes the
// target.
void LbrPurged::Open(bool, Error* e) { e->Set(MsgLbr::Purged) << lbrRev_ << lbrFile_; }

// Copies everything source reads to target, a block at a time, until the
// end or the first error.  Both are open; neither is closed here.
template <class Source, class Target>
static void Pump(Source* source, Target* target, Error* e) {
  // The error is tested before each read, so a failed Write ends the copy. A Read that returns 0
  // also ends it, whether at the end of the content or on a failure with e set.
  char buf[kFileBlock];
  int n;
  while (!e->Test() && (n = source->Read(buf, sizeof buf, e)) > 0) target->Write(buf, n, e);
}

// The digest is zeroed first, so a failed open leaves 16 zero bytes. Close runs after the loop
// whatever Read reported.
void LbrDigestRaw(Lbr* lbr, unsigned char digest[16], Error* e) {
  memset(digest, 0, 16);
  lbr->Open(false, e);
  if (e->Test()) return;
  Md5 md5;
  char buf[kFileBlock];
  int n;
  while ((n = lbr->Read(buf, sizeof buf, e)) > 0) md5.Update(buf, (size_t)n);
  md5.Final(digest);
  lbr->Close(e);
}

// hex is cleared first, so on failure the caller sees an empty string rather than an earlier
// value.
void LbrDigest(Lbr* lbr, StrBuf* hex, Error* e) {
  unsigned char d[16];
  hex->Clear();
  LbrDigestRaw(lbr, d, e);
  if (e->Test()) return;
  hex->Set(Md5HexOf(d));
}

// source is opened before target. If target fails to open, source is closed into a throwaway Error
// so the open error stays the one reported. Both ends are closed even after a pump failure, and
// Commit runs only when every step succeeded.
void LbrCopy(Lbr* target, Lbr* source, Error* e) {
  source->Open(false, e);
  if (e->Test()) return;
  target->Open(true, e);
  if (e->Test()) {
    Error ignored;
    source->Close(&ignored);
    return;
  }
  Pump(source, target, e);
  source->Close(e);
  target->Close(e);
  if (!e->Test()) target->Commit(e);
}

// The local target is opened first, the reverse of LbrCopy. A failed source open closes target
// into a throwaway Error so the source's message is kept.
void LbrCopyToFile(Lbr* source, FileSys* target, Error* e) {
  target->Open(FOM_WRITE, e);
  if (e->Test()) return;
  source->Open(false, e);
  if (e->Test()) {
    Error ignored;
    target->Close(&ignored);
    return;
  }
  Pump(source, target, e);
  source->Close(e);
  target->Close(e);
}

// Counts by reading the whole content, so it costs as much as a checkout. For example, 10000 bytes
// arrive as 4096 + 4096 + 1808.
long long LbrSize(Lbr* lbr, Error* e) {
  lbr->Open(false, e);
  if (e->Test()) return -1;
  char buf[kFileBlock];
  long long total = 0;
  int n;
  while ((n = lbr->Read(buf, sizeof buf, e)) > 0) total += n;
  lbr->Close(e);
  return e->Test() ? -1 : total;
}

void LbrCheckout(Lbr* lbr, FileSys* target, Error* e) {
  LbrCopyToFile(lbr, target, e);
  if (e->Test()) e->Set(MsgLbr::CheckoutFailed) << lbr->LbrFile();
}

// Each step runs only if the earlier ones succeeded. source is closed in every case: into e on
// success, or into a throwaway Error when e already holds the first cause. Commit follows only
// when all is well.
void LbrCheckin(Lbr* lbr, FileSys* source, Error* e) {
  source->Open(FOM_READ, e);
  if (!e->Test()) lbr->Open(true, e);
  if (!e->Test()) {
    Pump(source, lbr, e);
    lbr->Close(e);
  }
  Error ignored;
  source->Close(e->Test() ? &ignored : e);
  if (!e->Test()) lbr->Commit(e);
  if (e->Test()) e->Set(MsgLbr::CheckinFailed) << lbr->LbrFile();
}

void LbrDigestChecked(Lbr* lbr, StrBuf* hex, Error* e) {
  LbrDigest(lbr, hex, e);
  if (e->Test()) e->Set(MsgLbr::DigestFailed) << lbr->LbrFile();
}

long long LbrSizeChecked(Lbr* lbr, Error* e) {
  long long n = LbrSize(lbr, e);
  if (e->Test()) e->Set(MsgLbr::FilesizeFailed) << lbr->LbrFile();
  return n;
}

// Returns the archive unchanged when it is null, not wanted, or its type has neither keyword bit.
// For example, 0x20 (+k) and 0x10 (+ko) are wrapped, but 0x1 (+F alone) is not.
std::unique_ptr<Lbr> LbrWithKeywords(std::unique_ptr<Lbr> lbr, uint32_t type, bool wanted,
                                     const LbrKeywords& dict) {
  if (!lbr || !wanted || !(type & FT_KEYWORD_MASK)) return lbr;
  return std::make_unique<LbrKeyed>(std::move(lbr), dict);
}
