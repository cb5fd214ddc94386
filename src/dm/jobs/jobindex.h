// Job indexing: the word index db.ixtext (ITword lower-cased word, ITattr
// field code, ITvalue job name) and the date index db.ixdate (IDdate,
// IDattr, IDvalue), kept in step with job bodies as jobs are saved.
//
// Words of a text: the text lower-cased, then every maximal run of
// letters and digits (bytes with the high bit set count as letters) and
// every maximal run of non-blank characters, sorted by bytes without
// duplicates.  "Sub-par fix" gives fix, par, sub, sub-par.
#pragma once

#include <string>
#include <vector>

#include "db/dbtable.h"
#include "support/error.h"

namespace DmxIndex {

std::vector<std::string> Words(const StrPtr& text);

// Rewrites the index rows of one text field of one job from the words of
// oldText to those of newText, touching only the words that differ.  The
// table must be write-locked.  Returns the number of rows changed.
int UpdateText(DbTable* ixtext, const StrPtr& job, int code, const StrPtr& oldText,
               const StrPtr& newText, Error* e);
// The same for a date field: has* false means no value.
int UpdateDate(DbTable* ixdate, const StrPtr& job, int code, bool hasOld, long long oldDate,
               bool hasNew, long long newDate, Error* e);

}  // namespace DmxIndex
