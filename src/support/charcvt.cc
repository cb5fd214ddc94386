// Translators built on the C library's iconv conversion tables.
#include "support/charcvt.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>

#include "support/charset.h"
#include "support/error.h"
#include "support/msgsupport.h"

namespace {

// The C library's names for the character-set numbers it can convert.
const char* IconvName(int charSet) {
  // Only these five numbers have iconv names. Any other returns nullptr, which Create reports as
  // an untranslatable pair.
  switch (charSet) {
    case CS_UTF8: return "UTF-8";
    case CS_ISO8859_1: return "ISO-8859-1";
    case CS_UTF16: return "UTF-16";
    case CS_SHIFTJIS: return "SHIFT_JIS";
    case CS_EUCJP: return "EUC-JP";
    default: return nullptr;
  }
}

class CharSetCvtIconv : public CharSetCvt {
 public:
  CharSetCvtIconv(int from, int to, iconv_t cd) : from_(from), to_(to), cd_(cd) {}
  ~CharSetCvtIconv() override { iconv_close(cd_); }

  // Makes one iconv call over the whole window, then advances src and dst by what was consumed and
  // produced, even when iconv stopped early. errno is read only when iconv signalled failure.
  // E2BIG means the output is full, EINVAL an incomplete trailing character, and anything else
  // invalid input.
  Result Cvt(const char** src, const char* srcEnd, char** dst, char* dstEnd) override {
    char* in = const_cast<char*>(*src);
    size_t inLeft = (size_t)(srcEnd - *src);
    char* out = *dst;
    size_t outLeft = (size_t)(dstEnd - *dst);
    size_t r = iconv(cd_, &in, &inLeft, &out, &outLeft);
    int err = r == (size_t)-1 ? errno : 0;
    // Newlines are counted on the UTF-8 side of the conversion.
    if (from_ == CS_UTF8)
      CountLines(*src, in);
    else
      CountLines(*dst, out);
    *src = in;
    *dst = out;
    if (!err) return CVT_OK;
    if (err == E2BIG) return CVT_DSTFULL;
    if (err == EINVAL) return CVT_PARTIAL;
    return CVT_ERROR;
  }

  CharSetCvt* Reverse() const override {
    // iconv_open takes (to, from), so passing from_ then to_ opens the opposite direction. The new
    // object swaps its numbers to match.
    iconv_t cd = iconv_open(IconvName(from_), IconvName(to_));
    if (cd == (iconv_t)-1) return nullptr;
    return new CharSetCvtIconv(to_, from_, cd);
  }

  void Reset() override {
    CharSetCvt::Reset();
    // A call with all null arguments returns iconv to its initial shift state; the base Reset
    // restarts the line count.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  // Adds the number of '\n' bytes in [p, end) to lines_.
  void CountLines(const char* p, const char* end) {
    while (p < end && (p = (const char*)std::memchr(p, '\n', end - p))) {
      lines_++;
      p++;
    }
  }
  int from_, to_;
  iconv_t cd_;
};

}  // namespace

CharSetCvt* CharSetCvt::Create(int fromCharSet, int toCharSet, Error* e) {
  const char* from = IconvName(fromCharSet);
  const char* to = IconvName(toCharSet);
  // Only pairs with UTF-8 on one side are opened, so Shift-JIS to EUC-JP is refused even though
  // both have iconv names.
  bool utf8Side = fromCharSet == CS_UTF8 || toCharSet == CS_UTF8;
  iconv_t cd = (iconv_t)-1;
  if (from && to && utf8Side) cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) {
    Error& m = e->Set(MsgSupport::NoCharSetCvt);
    // Each set is named by CharSetName when it has a name, otherwise by its number.
    for (int cs : {fromCharSet, toCharSet}) {
      if (*CharSetName(cs))
        m << CharSetName(cs);
      else
        m << cs;
    }
    return nullptr;
  }
  return new CharSetCvtIconv(fromCharSet, toCharSet, cd);
}
