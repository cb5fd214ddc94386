/*
 * Decides which variable names and messages hold secrets, and masks secret values in byte dumps of
 * framed streams. SecretStreamMask keeps its parse state between Render calls, so a frame cut
 * across calls is still followed.
 */
#include "support/secrets.h"

#include <stdio.h>
#include <string.h>

#include <string_view>

namespace {

const char* const kExact[] = {"password",    "passwd", "newpassword", "oldpassword", "ticket",
                              "ticketclear", "token",  "token2",      "key",         "authkey"};
const char* const kParts[] = {"passw", "ticket", "token", "secret"};

std::string Lower(std::string_view s) {
  std::string l(s);
  for (char& c : l)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return l;
}

// Only the exact list holds "key", so "apikey" is not secret while "mysecret" and "PassWord" are.
bool SecretName(std::string_view name) {
  std::string l = Lower(name);
  for (const char* n : kExact)
    if (l == n) return true;
  for (const char* p : kParts)
    if (l.find(p) != std::string::npos) return true;
  return false;
}

}  // namespace

bool SecretVarName(const StrPtr& name) { return SecretName(name.View()); }

bool SecretMessageMark(const StrPtr& name, const StrPtr& value) {
  // Compared exactly and with case, unlike SecretVarName.
  if (name == "noecho" || name == "newpassword" || name == "seal") return true;
  return name == "func" &&
         (value == "user-passwd" || value == "user-password" || value == "dm-Passwd");
}

bool SecretStreamMask::Render(const char* p, int n, size_t limit, std::string* out) {
  size_t start = out->size();
  bool cut = false;
  auto put = [&](const std::string& text) {
    // After the first piece that would pass the limit, nothing more is appended. The output
    // therefore never ends inside a \xx escape.
    if (cut || out->size() - start + text.size() > limit) {
      cut = true;
      return;
    }
    out->append(text);
  };
  auto show = [&](unsigned char c) {
    // A backslash is escaped as \5c, so every backslash in the output starts an escape.
    if (c >= 32 && c < 127 && c != '\\') {
      put(std::string(1, (char)c));
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "\\%02x", c);
      put(hex);
    }
  };
  for (int i = 0; i < n; i++) {
    unsigned char c = (unsigned char)p[i];
    if (state_ == kValue && hide_) {
      // The value of a secret: nothing of it is shown.
      long long skip = n - i < left_ ? n - i : left_;
      left_ -= skip;
      body_ -= skip;
      i += (int)skip - 1;
      if (left_ == 0) state_ = kValueEnd;
      continue;
    }
    show(c);
    switch (state_) {
      case kHeader:
        held_[held_n_++] = (char)c;
        if (held_n_ == 5) {
          const unsigned char* h = (const unsigned char*)held_;
          body_ = (long long)h[1] | (long long)h[2] << 8 | (long long)h[3] << 16 |
                  (long long)h[4] << 24;
          held_n_ = 0;
          // A stream that is not made of frames is shown as it is.
          state_ = h[0] != (h[1] ^ h[2] ^ h[3] ^ h[4]) ? kRaw : body_ ? kName : kHeader;
          name_.clear();
        }
        break;
      case kName:
        body_--;
        if (c) {
          // Only 64 characters are kept for the test, but every byte still counts against body_.
          if (name_.size() < 64) name_.push_back((char)c);
        } else {
          state_ = kLength;
        }
        break;
      case kLength:
        body_--;
        held_[held_n_++] = (char)c;
        if (held_n_ == 4) {
          const unsigned char* l = (const unsigned char*)held_;
          left_ = (long long)l[0] | (long long)l[1] << 8 | (long long)l[2] << 16 |
                  (long long)l[3] << 24;
          held_n_ = 0;
          hide_ = SecretName(name_) || Lower(name_) == "data";
          // The mask is shown once per value, before it. An empty value shows none.
          if (hide_ && left_) put(kSecretMask);
          state_ = left_ ? kValue : kValueEnd;
        }
        break;
      case kValue:
        body_--;
        if (--left_ == 0) state_ = kValueEnd;
        break;
      case kValueEnd:
        body_--;
        name_.clear();
        hide_ = false;
        // Consumes the NUL after the value. If body remains, the next byte starts another name;
        // otherwise a new header follows.
        state_ = body_ > 0 ? kName : kHeader;
        break;
      case kRaw: break;
    }
  }
  return cut;
}
