/*
 * Loads a changelist's record and description and shapes its text for listings: the date cut to
 * its day, a one-line summary, a head of the description, or an indented block. It also reads a
 * revision's archive content and sends raw text to the client.
 */
#include "dm/history/changetext.h"

#include "db/dbfield.h"
#include "dm/dmtext.h"
#include "lbr/lbr.h"
#include "rpc/rpc.h"
#include "sys/filesys.h"

bool DmLoadChange(DbTable* change, DbTable* desc, long long n, DmChangeInfo* out, Error* e) {
  DbRecord c(&change->Desc());
  c.SetInt(CHchange, n);
  // Any result but one record means the changelist does not exist; false is returned, with e set
  // only if the lookup itself failed.
  if (change->Get(&c, e) != 1) return false;
  out->change = n;
  out->user = c.Str(CHuser);
  out->client = c.Str(CHclient);
  out->date = c.Int(CHdate);
  out->submitted = c.Int(CHstatus) != 0;
  DbRecord d(&desc->Desc());
  d.SetInt(DEkey, n);
  // The full description comes from db.desc; without that row, the change record's own description
  // field is used.
  if (desc->Get(&d, e) == 1) out->desc = d.Str(DEdesc);
  else out->desc = c.Str(CHdesc);
  return !e->Test();
}

StrBuf DmChangeDate(long long t, bool withTime) {
  StrBuf full = DmFormatDate(t);
  if (withTime) return full;
  // Keeps the first 10 bytes, the day without the time; a shorter date is kept whole.
  return StrBuf(StrRef(full.Text(), full.Length() < 10 ? full.Length() : 10));
}

StrBuf DmOneLine(const StrPtr& desc, int max) {
  StrBuf out;
  int n = desc.Length();
  while (n > 0 && (desc[n - 1] == '\n' || desc[n - 1] == ' ')) n--;
  for (int i = 0; i < n && (max <= 0 || out.Length() < max); i++)
    out.Append(desc[i] == '\n' || desc[i] == '\t' ? ' ' : desc[i]);
  return out;
}

StrBuf DmDescHead(const StrPtr& desc, int max) {
  return StrBuf(StrRef(desc.Text(), desc.Length() < max ? desc.Length() : max));
}

void DmIndentDesc(const StrPtr& desc, StrBuf* out) {
  int n = desc.Length();
  while (n > 0 && desc[n - 1] == '\n') n--;
  int start = 0;
  for (int i = 0; i <= n; i++) {
    if (i == n || desc[i] == '\n') {
      out->Append("\t");
      out->Append(desc.Text() + start, i - start);
      out->Append("\n");
      start = i + 1;
    }
  }
  out->Append("\n");
}

bool DmRevContent(const DmArchives& archives, const DbRecord& rev, StrBuf* out, Error* e) {
  std::unique_ptr<Lbr> lbr = archives.ForRevision(rev, e);
  if (!lbr) return false;
  lbr->Open(false, e);
  if (e->Test()) return false;
  char buf[kFileBlock];
  int n;
  while ((n = lbr->Read(buf, sizeof buf, e)) > 0) out->Append(buf, n);
  Error ce;
  // A close failure lands in ce, so the result depends only on e.
  lbr->Close(&ce);
  return !e->Test();
}

void DmSendText(DmCommand* cmd, const StrPtr& text) {
  Rpc* rpc = cmd->GetRpc();
  rpc->SetVar("data", text);
  rpc->InvokeDuplexRev("client-OutputText");
}
