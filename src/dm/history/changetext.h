// What the change history commands share: a changelist's record and
// description, the texts of its listing line, and a revision's content.
#pragma once

#include <vector>

#include "db/dbenv.h"
#include "dm/dmcommand.h"
#include "dm/files/dmarchive.h"

struct DmChangeInfo {
  long long change = 0;
  StrBuf user, client, desc;
  long long date = 0;
  bool submitted = false;
};

// The change record and its full description; false when there is none.
// db.change and db.desc locked by the caller.
bool DmLoadChange(DbTable* change, DbTable* desc, long long n, DmChangeInfo* out, Error* e);

// "yyyy/mm/dd", or with the time of day.
StrBuf DmChangeDate(long long t, bool withTime);

// A description shortened for a one-line listing: newlines become blanks,
// at most `max` bytes (0: the whole text).
StrBuf DmOneLine(const StrPtr& desc, int max);

// The description cut after its first `max` bytes, its lines kept (the
// "-L" form of a listing).
StrBuf DmDescHead(const StrPtr& desc, int max);

// The description as an indented block: each line after a tab, then an
// empty line.
void DmIndentDesc(const StrPtr& desc, StrBuf* out);

// The content of a revision (db.rev record), keywords as stored.
bool DmRevContent(const DmArchives& archives, const DbRecord& rev, StrBuf* out, Error* e);

// Sends text as it is (client-OutputText).
void DmSendText(DmCommand* cmd, const StrPtr& text);
