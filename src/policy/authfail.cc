/*
 * Keeps per-user and per-address failure counts in one text file that each call reads and rewrites
 * whole inside SysUpdateLockedFile. Every update parses the text into entries, dropping damaged
 * and expired lines, changes the entries for the user's and the address's keys, and formats the
 * list back. Wait reserves the next slot before a check; Failed and Succeeded record its outcome.
 */
#include "policy/authfail.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "sys/serverproc.h"

namespace {

struct Entry {
  std::string key;
  int count = 0;
  long long last = 0;
};

// Only the first 256 characters count, so long names sharing that prefix share one entry; blanks
// become '_' so the key stays one field.
std::string Key(char kind, const StrPtr& name) {
  std::string k(1, kind);
  k += ':';
  for (int i = 0; i < name.Length() && i < 256; i++) {
    char c = name[i];
    k += (c == ' ' || c == '\t' || c == '\n' || c == '\r') ? '_' : c;
  }
  return k;
}

std::vector<Entry> Parse(const StrBuf& text, long long now) {
  std::vector<Entry> out;
  const char* p = text.Text();
  const char* end = p + text.Length();
  while (p < end) {
    const char* nl = std::find(p, end, '\n');
    std::string line(p, (size_t)(nl - p));
    p = nl < end ? nl + 1 : end;
    size_t a = line.find(' '), b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    Entry en;
    en.key = line.substr(0, a);
    en.count = std::atoi(line.c_str() + a + 1);
    en.last = std::atoll(line.c_str() + b + 1);
    // An entry older than the window is dropped, which ends its run: at now 1000000, last 50000 is
    // 950000 ms old, past 900000.
    if (en.count <= 0 || en.last <= 0 || now - en.last > kAuthFailWindow * 1000LL) continue;
    out.push_back(en);
  }
  return out;
}

StrBuf Format(std::vector<Entry>& v) {
  if ((int)v.size() > kAuthFailEntries) {
    // Over the cap, the entries with the latest failure times are kept.
    std::sort(v.begin(), v.end(), [](const Entry& a, const Entry& b) { return a.last > b.last; });
    v.resize(kAuthFailEntries);
  }
  StrBuf out;
  for (const Entry& en : v) out << en.key.c_str() << " " << en.count << " " << en.last << "\n";
  return out;
}

Entry* Find(std::vector<Entry>& v, const std::string& key) {
  for (Entry& en : v)
    if (en.key == key) return &en;
  return nullptr;
}

constexpr int kMaxFileBytes = 1 << 20;

}  // namespace

long long AuthFailures::DelayMillis(int failures) {
  if (failures <= 0) return 0;
  long long d = 250;
  // 250 ms doubled once per failure after the first: 3 failures give 1000, 6 give 8000; doubling
  // stops at the cap, so a large count cannot overflow.
  for (int i = 1; i < failures && d < kAuthFailMaxDelay; i++) d *= 2;
  return std::min(d, kAuthFailMaxDelay);
}

long long AuthFailures::Wait(const StrPtr& user, const StrPtr& address, long long now,
                             Error* e) {
  long long wait = 0;
  SysUpdateLockedFile(path_, kMaxFileBytes, [&](StrBuf* text) {
    std::vector<Entry> v = Parse(*text, now);
    long long slot = now;
    std::vector<Entry*> seen;
    for (const std::string& k : {Key('u', user), Key('a', address)})
      if (Entry* en = Find(v, k)) {
        // The slot is the latest of now and each key's last failure plus its delay: last 10000
        // with 2 failures gives 10500, so at now 10200 the wait is 300.
        slot = std::max(slot, en->last + DelayMillis(en->count));
        seen.push_back(en);
      }
    wait = slot - now;
    // The slot is taken: a parallel answer for the same user or address
    // waits a further delay after it.
    if (wait <= kAuthFailMaxDelay)
      for (Entry* en : seen) en->last = slot;
    *text = Format(v);
  }, e);
  // Past the longest delay nothing was reserved above, and the answer is refused.
  return wait > kAuthFailMaxDelay ? -1 : wait;
}

int AuthFailures::Failed(const StrPtr& user, const StrPtr& address, long long now, Error* e) {
  int most = 0;
  SysUpdateLockedFile(path_, kMaxFileBytes, [&](StrBuf* text) {
    std::vector<Entry> v = Parse(*text, now);
    for (const std::string& k : {Key('u', user), Key('a', address)}) {
      Entry* en = Find(v, k);
      if (!en) {
        // A new key starts at 0 so the increment below makes it 1.
        v.push_back(Entry{k, 0, 0});
        en = &v.back();
      }
      en->count++;
      en->last = now;
      most = std::max(most, en->count);
    }
    *text = Format(v);
  }, e);
  return most;
}

void AuthFailures::Succeeded(const StrPtr& user, const StrPtr& address, Error* e) {
  SysUpdateLockedFile(path_, kMaxFileBytes, [&](StrBuf* text) {
    std::vector<Entry> v = Parse(*text, SysNowMillis());
    std::string ku = Key('u', user), ka = Key('a', address);
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const Entry& en) { return en.key == ku || en.key == ka; }),
            v.end());
    *text = Format(v);
  }, e);
}
