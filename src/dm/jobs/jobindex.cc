/*
 * Keeps two job index tables in step with a job's fields. Words turns text into a sorted list of
 * distinct lowercase words. UpdateText compares the old and new word lists of one field and puts
 * or deletes rows of word, field code and job. UpdateDate swaps the one date row of a field. Both
 * return how many rows they changed.
 */
#include "dm/jobs/jobindex.h"

#include <algorithm>

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Bytes from 0x80 up count as word characters, so multibyte UTF-8 letters stay inside a word.
bool IsWordChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}


}  // namespace

namespace DmxIndex {

// Gathers two splits of the lowercased text. "Foo-bar x" gives "foo", "bar" and "x" from letter
// and digit runs, and "foo-bar" and "x" from non-blank runs.
std::vector<std::string> Words(const StrPtr& text) {
  std::string low(text.Text(), text.Length());
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  std::vector<std::string> out;
  size_t n = low.size();
  for (size_t i = 0; i < n;) {
    if (IsWordChar((unsigned char)low[i])) {
      size_t j = i;
      while (j < n && IsWordChar((unsigned char)low[j])) j++;
      out.push_back(low.substr(i, j - i));
      i = j;
    } else {
      i++;
    }
  }
  for (size_t i = 0; i < n;) {
    if (!IsBlank((unsigned char)low[i])) {
      size_t j = i;
      while (j < n && !IsBlank((unsigned char)low[j])) j++;
      out.push_back(low.substr(i, j - i));
      i = j;
    } else {
      i++;
    }
  }
  // set_difference in UpdateText needs sorted input, and unique keeps one row per word.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

int UpdateText(DbTable* ixtext, const StrPtr& job, int code, const StrPtr& oldText,
               const StrPtr& newText, Error* e) {
  std::vector<std::string> o = Words(oldText), n = Words(newText), gone, added;
  std::set_difference(o.begin(), o.end(), n.begin(), n.end(), std::back_inserter(gone));
  std::set_difference(n.begin(), n.end(), o.begin(), o.end(), std::back_inserter(added));
  int changed = 0;
  DbRecord r(&ixtext->Desc());
  for (const std::string& w : added) {
    r.SetStr(ITword, StrRef(w));
    r.SetInt(ITattr, code);
    r.SetStr(ITvalue, job);
    ixtext->Put(r, e);
    if (e->Test()) return changed;
    changed++;
  }
  for (const std::string& w : gone) {
    r.SetStr(ITword, StrRef(w));
    r.SetInt(ITattr, code);
    r.SetStr(ITvalue, job);
    // Adds what Delete returns, so a word that had no row adds nothing.
    changed += ixtext->Delete(r, e);
    if (e->Test()) return changed;
  }
  return changed;
}

int UpdateDate(DbTable* ixdate, const StrPtr& job, int code, bool hasOld, long long oldDate,
               bool hasNew, long long newDate, Error* e) {
  // An unchanged date writes nothing and returns 0.
  if (hasOld && hasNew && oldDate == newDate) return 0;
  int changed = 0;
  DbRecord r(&ixdate->Desc());
  r.SetInt(IDattr, code);
  r.SetStr(IDvalue, job);
  // The old row goes first, then the new one is put, giving a count of up to 2.
  if (hasOld) {
    r.SetInt(IDdate, oldDate);
    changed += ixdate->Delete(r, e);
  }
  if (hasNew && !e->Test()) {
    r.SetInt(IDdate, newDate);
    ixdate->Put(r, e);
    if (!e->Test()) changed++;
  }
  return changed;
}

}  // namespace DmxIndex
