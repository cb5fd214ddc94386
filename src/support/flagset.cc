/*
 * Parses command-line flags against an option string, then checks the count of the arguments left
 * after them against FA_* bits. The const char* Parse wraps argv in StrRef views and hands them to
 * the StrPtr Parse, which clears the set first, so each Parse replaces the previous result. Errors
 * go into the caller's Error; on any error Parse returns at once, leaving the flags parsed so far
 * and no arguments. Get and Has then read the stored entries.
 */
#include "support/flagset.h"

#include <cstring>

const ErrorId MsgOptions::InvalidOption =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_SUPP, 200, "Invalid option: -%option%.");
const ErrorId MsgOptions::NeedsArgument =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_SUPP, 201, "Option: -%option% needs argument.");
const ErrorId MsgOptions::TooManyOptions =
    KX_MSG(E_FATAL, 0, EV_USAGE, ES_SUPP, 202, "Too many options on command!");
const ErrorId MsgOptions::UnexpectedArgs =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SUPP, 203, "Unexpected arguments.");
const ErrorId MsgOptions::WrongArgCount =
    KX_MSG(E_FAILED, 0, EV_USAGE, ES_SUPP, 204, "Missing/wrong number of arguments.");

namespace {

// The usage message is printed after the specific complaint.  Rendering
// shows the most recently added message first, so the usage goes in first.
void Complain(Error* e, const ErrorId& usage, const ErrorId& id, const char* opt) {
  e->Set(usage);
  Error& r = e->Set(id);
  if (opt) r << opt;
}

}  // namespace

void FlagSet::Clear() {
  count_ = 0;
  delete[] args_;
  args_ = nullptr;
  argCount_ = 0;
}

void FlagSet::Parse(int argc, const char* const* argv, const char* opts, int counts,
                    const ErrorId& usage, Error* e) {
  // At least one element is allocated even when argc is zero or negative.
  StrRef* refs = new StrRef[argc > 0 ? argc : 1];
  for (int i = 0; i < argc; i++) refs[i].Set(argv[i]);
  Parse(argc, refs, opts, counts, usage, e);
  delete[] refs;
}

void FlagSet::Parse(int argc, const StrPtr* argv, const char* opts, int counts,
                    const ErrorId& usage, Error* e) {
  Clear();
  int i = 0;
  for (; i < argc; i++) {
    const StrPtr& a = argv[i];
    // A lone "-" or any word not starting with '-' ends the flags; it and everything after it are
    // arguments.
    if (a.Length() < 2 || a[0] != '-') break;
    int pos = 1;
    while (pos < a.Length()) {
      char c = a[pos++];
      // ':', '.' and NUL are never accepted as flags, because in the option string ':' and '.'
      // only mark the character before them.
      const char* o = (c && c != ':' && c != '.') ? std::strchr(opts, c) : nullptr;
      char opt[2] = {c, 0};
      if (!o) {
        Complain(e, usage, MsgOptions::InvalidOption, opt);
        return;
      }
      // Checked before the entry is written, so flags_ never overflows; "-ab" with 20 flags
      // already stored fails on 'a'.
      if (count_ >= kMaxFlags) {
        e->Set(MsgOptions::TooManyOptions);
        return;
      }
      Entry& ent = flags_[count_];
      ent.flag = c;
      if (o[1] == ':') {
        if (pos < a.Length()) {
          ent.value.Set(a.Text() + pos, a.Length() - pos);
        } else if (i + 1 < argc) {
          // Taking the next argument advances i, so the outer loop does not parse that value as a
          // flag.
          ent.value.Set(argv[++i]);
        } else {
          Complain(e, usage, MsgOptions::NeedsArgument, opt);
          return;
        }
        pos = a.Length();
      } else if (o[1] == '.') {
        ent.value.Set(a.Text() + pos, a.Length() - pos);
        pos = a.Length();
      } else {
        ent.value.Set("true");
      }
      count_++;
    }
  }

  int n = argc - i;
  // For example four arguments map to FA_MORE, and zero maps to FA_NONE.
  int bit = n == 0 ? FA_NONE : n == 1 ? FA_ONE : n == 2 ? FA_TWO : n == 3 ? FA_THREE : FA_MORE;
  bool supplyDefault = n == 0 && (counts & FA_DEFAULT);
  if (!(counts & bit) && !supplyDefault) {
    // Picks "Unexpected arguments." only when the bits allow no argument at all, or when counts is
    // zero.
    bool noneAllowed = (counts & (FA_ONE | FA_TWO | FA_THREE | FA_MORE | FA_DEFAULT)) == 0;
    Complain(e, usage, noneAllowed ? MsgOptions::UnexpectedArgs : MsgOptions::WrongArgCount,
             nullptr);
    return;
  }
  if (supplyDefault) {
    // The supplied argument is one empty StrBuf.
    args_ = new StrBuf[1];
    argCount_ = 1;
    return;
  }
  if (n > 0) {
    args_ = new StrBuf[n];
    for (int k = 0; k < n; k++) args_[k].Set(argv[i + k]);
    argCount_ = n;
  }
}

void FlagSet::RequireArgsUnless(const char* flags, const ErrorId& usage, Error* e) const {
  if (argCount_ > 0) return;
  for (const char* c = flags; *c; c++)
    if (Has(*c)) return;
  Complain(e, usage, MsgOptions::WrongArgCount, nullptr);
}

const StrPtr* FlagSet::Get(char c, int n) const {
  for (int i = 0; i < count_; i++) {
    // n counts down over matching entries only, so Get('v', 1) skips the first -v and returns the
    // second.
    if (flags_[i].flag == c && n-- == 0) return &flags_[i].value;
  }
  return nullptr;
}
