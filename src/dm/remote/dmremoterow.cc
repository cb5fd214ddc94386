/*
 * Converts table rows to and from the exchange form: a 4-byte key length, the key bytes, then the
 * data bytes. Encoding can write an older record version; decoding always yields the current
 * layout.
 */
#include "dm/remote/dmremoterow.h"

void DmRemoteEncodeRow(const DbTableSchema& t, const DbRecord& row, const DbRecordDesc& version,
                       StrBuf* out) {
  StrBuf key, data;
  DbCodec::EncodeKey(t, row, &key);
  // The comparison is by object identity, so only the table's own Current descriptor skips the
  // ToVersion conversion.
  if (&version == &t.Current()) {
    DbCodec::EncodeData(t, row, &data);
  } else {
    DbRecord old(&version);
    DbCodec::ToVersion(row, version, &old);
    DbCodec::EncodeData(t, old, &data, &version);
  }
  unsigned k = (unsigned)key.Length();
  // The length is written least significant byte first, so a 300-byte key gives the bytes 0x2C,
  // 0x01, 0, 0.
  char len[4] = {(char)(k & 0xff), (char)((k >> 8) & 0xff), (char)((k >> 16) & 0xff),
                 (char)((k >> 24) & 0xff)};
  out->Append(len, 4);
  out->Append(key);
  out->Append(data);
}

bool DmRemoteDecodeRow(const DbTableSchema& t, const StrPtr& value, DbRecord* row) {
  if (value.Length() < 4) return false;
  const unsigned char* p = (const unsigned char*)value.Text();
  unsigned k = p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned)p[3] << 24);
  // Comparing with length minus 4 keeps the key inside the value. The data that follows must then
  // be non-empty.
  if (k > (unsigned)value.Length() - 4) return false;
  StrRef key(value.Text() + 4, (int)k);
  StrRef data(value.Text() + 4 + k, value.Length() - 4 - (int)k);
  if (data.IsEmpty()) return false;
  row->Reset(&t.Current());
  if (!DbCodec::DecodeKey(t, key, row)) return false;
  return DbCodec::DecodeData(t, data, row) == DbCodec::DECODE_OK;
}

void DmRemoteEncodeKey(const DbTableSchema& t, const DbRecord& key, StrBuf* out) {
  DbCodec::EncodeKey(t, key, out);
}
