// DmRemoteRow: one table row as the remote-depot exchange carries it, in
// the value of "data" of a dmr-DbPipe call.  Encoded by the serving server
// in the record version it answered with, decoded by the requesting one
// into its current layout.
//
//   offset  size  meaning
//   0       4     key length K, unsigned little-endian
//   4       K     the row's key bytes (the table's key encoding)
//   4+K     rest  the row's data bytes: the record version number, then
//                 the non-key fields of that version (db/dbrecord.h)
//
// Numbers inside the key and data bytes are in the byte order of the
// machine that wrote them, as in the table files.  Decoding never reads
// past the value: a short value, a key or data that does not decode, or a
// version this server cannot read gives false.
#pragma once

#include "db/dbrecord.h"

// Appends the encoding of `row` (a current-version record of table t) in
// record version `version` (a version of t).
void DmRemoteEncodeRow(const DbTableSchema& t, const DbRecord& row, const DbRecordDesc& version,
                       StrBuf* out);
// Decodes a value into `row` (current layout of t); false when damaged.
bool DmRemoteDecodeRow(const DbTableSchema& t, const StrPtr& value, DbRecord* row);
// The start key of a request: the encoded key fields of `key`.
void DmRemoteEncodeKey(const DbTableSchema& t, const DbRecord& key, StrBuf* out);
