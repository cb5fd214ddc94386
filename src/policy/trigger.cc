#include "policy/trigger.h"

#include <string.h>

#include <memory>
#include <string>

#include "db/dbenv.h"
#include "db/dbfield.h"
#include "map/maptable.h"
#include "policy/msgpolicy.h"
#include "sys/filesys.h"
#include "sys/runcommand.h"

namespace {

const char* const kNames[TT_COUNT] = {
    "change-submit", "change-content", "change-commit", "form-in",    "form-out",
    "form-save",     "form-delete",    "form-commit",   "auth-check", "auth-set",
};
const char* const kLegacy[TT_COUNT] = {
    "submit", "content", "commit", "in", "out", "save", "delete", nullptr, nullptr, nullptr,
};

constexpr int kMaxWords = 1024;

// Trigger rows of db.trigger in key (form line) order.
void ReadRows(DbEnv* env, std::vector<RhTrigger::Row>* rows, Error* e) {
  DbLockSet ls(env);
  DbTable* t = ls.Request("db.trigger", DB_READ, e);
  if (!t || !ls.Acquire(e)) return;
  DbCursor c(t);
  DbRecord r(&t->Desc());
  while (c.Next(&r, e)) {
    RhTrigger::Row row;
    row.name = r.Str(TRname);
    row.mapFlag = (int)r.Int(TRmapflag);
    row.path = r.Str(TRdfile);
    row.type = (int)r.Int(TRtrigger);
    row.command = r.Str(TRaction);
    rows->push_back(std::move(row));
  }
  ls.Release(e);
}

int TimeoutSetting(DbEnv* env, Error* e) {
  int v = DbCounters::Get(env, StrRef(kTriggerTimeoutCounter), e);
  if (v == 0) return kTriggerDefaultTimeout;
  return v < 0 ? 0 : v;
}

void StripEnd(StrBuf* out) {
  StrBuf s(*out);
  int n = s.Length();
  if (n > 0 && s[n - 1] == '\n') n--;
  if (n > 0 && s[n - 1] == '\r') n--;
  out->Set(StrRef(s.Text(), n));
}

}  // namespace

const char* TriggerTypeName(int type) {
  return type >= 0 && type < TT_COUNT ? kNames[type] : nullptr;
}

int TriggerTypeValue(const StrPtr& name) {
  for (int i = 0; i < TT_COUNT; i++)
    if (name == kNames[i]) return i;
  for (int i = 0; i < TT_COUNT; i++)
    if (kLegacy[i] && name == kLegacy[i]) return i;
  return -1;
}

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The words of a command line, split at white space (no quoting).
std::vector<StrRef> SplitWords(const StrPtr& line) {
  std::vector<StrRef> words;
  const char* p = line.Text();
  const char* end = p + line.Length();
  while (p < end && (int)words.size() < kMaxWords) {
    while (p < end && Blank(*p)) p++;
    const char* w = p;
    while (p < end && !Blank(*p)) p++;
    if (p > w) words.emplace_back(w, (int)(p - w));
  }
  return words;
}

// What one word's expansion met.
struct WordExpansion {
  StrBuf text;
  bool anySet = false;  // a variable that is set was named (even if empty)
};

// Expands one word.  Each value that is set is handed to `put`, which
// appends what stands for it (the value itself, or a reference to it) and
// returns false to refuse it.
template <class Put>
bool ExpandWord(const StrPtr& word, StrDict* vars, WordExpansion* out, Put put) {
  const char* p = word.Text();
  const char* end = p + word.Length();
  while (p < end) {
    const char* pct = p;
    while (pct < end && *pct != '%') pct++;
    out->text.Append(p, (int)(pct - p));
    if (pct >= end) break;
    const char* close = pct + 1;
    while (close < end && *close != '%') close++;
    if (close >= end) {
      // A lone "%" without a partner is dropped; the rest is copied.
      out->text.Append(pct + 1, (int)(end - pct - 1));
      break;
    }
    StrRef name(pct + 1, (int)(close - pct - 1));
    if (name.Length() == 0) {
      out->text.Append('%');
    } else if (const StrPtr* v = vars->GetVar(name)) {
      out->anySet = true;
      if (!put(name, *v, &out->text)) return false;
    }
    p = close + 1;
  }
  return true;
}

// A value that goes into an argument of its own making: refused when it
// would begin the argument with "-" or holds a NUL (which would cut the
// argument short).
bool CheckValue(const StrPtr& name, const StrPtr& value, bool startsArgument, Error* e) {
  if (memchr(value.Text(), 0, (size_t)value.Length())) {
    e->Set(MsgPolicy::TriggerValueUnsafe) << name;
    return false;
  }
  if (startsArgument && value.Length() > 0 && value[0] == '-') {
    e->Set(MsgPolicy::TriggerValueDash) << name << value;
    return false;
  }
  return true;
}

// The program's kind of shell, from its base name: 0 none, 1 a POSIX
// shell (its -c script can refer to positional parameters as "${N}"),
// 2 another shell (no such reference is known to be safe in it).
int ShellKind(const StrPtr& program) {
  const char* t = program.Text();
  const char* slash = strrchr(t, '/');
  std::string base = slash ? slash + 1 : t;
  static const char* const posix[] = {"sh",    "bash", "dash", "ksh",  "ksh93", "mksh",
                                      "pdksh", "zsh",  "ash",  "yash", "posh",  "lksh"};
  static const char* const other[] = {"csh", "tcsh",   "fish", "rc",   "es",
                                      "nu",  "elvish", "pwsh", "xonsh"};
  for (const char* n : posix)
    if (base == n) return 1;
  for (const char* n : other)
    if (base == n) return 2;
  return 0;
}

// Follows a shell's options, word by word as expanded, to find the word
// it runs as its script: the first operand after the options when one of
// them is -c.
class ShellOptions {
 public:
  // Whether the next argument may still be read as an option.
  bool Open() const { return !done_ && !ended_; }
  // Whether `arg` (the next argument) is the script.
  bool IsScript(const StrPtr& arg) {
    if (done_) return false;
    if (skip_) {
      skip_ = false;
      return false;
    }
    if (!ended_ && (arg == "--" || arg == "-")) {
      ended_ = true;
      return false;
    }
    if (!ended_ && arg.Length() >= 2 && (arg[0] == '-' || arg[0] == '+')) {
      if (arg[0] == '-' && arg[1] == '-') {
        // Long options; those that take the next word as their value.
        skip_ = arg == "--rcfile" || arg == "--init-file";
        return false;
      }
      if (arg[0] == '-' && memchr(arg.Text() + 1, 'c', (size_t)arg.Length() - 1)) dashC_ = true;
      char last = arg[arg.Length() - 1];
      skip_ = last == 'o' || last == 'O';  // -o name, +O name
      return false;
    }
    done_ = true;
    return dashC_;
  }

 private:
  bool dashC_ = false, skip_ = false, ended_ = false, done_ = false;
};

}  // namespace

StrBuf TriggerExpand(const StrPtr& text, StrDict* vars) {
  WordExpansion w;
  ExpandWord(text, vars, &w, [](const StrPtr&, const StrPtr& v, StrBuf* out) {
    out->Append(v);
    return true;
  });
  return w.text;
}

bool TriggerArgv(const StrPtr& command, StrDict* vars, std::vector<StrBuf>* argv, Error* e,
                 int* scriptAt) {
  argv->clear();
  if (scriptAt) *scriptAt = -1;
  std::vector<StrRef> words = SplitWords(command);
  int shell = 0;
  ShellOptions options;
  size_t script = 0;     // the word that is a shell's script (0: none)
  size_t scriptArg = 0;  // its place in argv
  auto plain = [&](const StrPtr& name, const StrPtr& v, StrBuf* out) {
    if (!CheckValue(name, v, out->Length() == 0, e)) return false;
    if (shell && !script && options.Open() && out->Length() == 0 && v.Length() && v[0] == '+') {
      // A shell takes "+x" for an option as well.
      e->Set(MsgPolicy::TriggerValueUnsafe) << name;
      return false;
    }
    out->Append(v);
    return true;
  };
  for (size_t i = 0; i < words.size(); i++) {
    WordExpansion w;
    if (!ExpandWord(words[i], vars, &w, plain)) return false;
    if (w.text.Length() == 0 && !w.anySet) continue;
    if (shell && !script && options.IsScript(w.text)) {
      // Expanded again at the end, once the operands after it are known.
      script = i;
      scriptArg = argv->size();
    }
    argv->push_back(std::move(w.text));
    if (argv->size() == 1) shell = ShellKind(argv->front());
  }
  if (!script) return true;

  // The script's operands follow it: the first is the script's $0, the
  // rest $1...  Each value the script names is added after them as one
  // more positional parameter, and the script refers to it as "${N}", so
  // the shell never reads a value as part of its script.  Without an
  // operand the program's name is put in as $0.
  size_t operands = argv->size() - scriptArg - 1;
  int next = operands == 0 ? 1 : (int)operands;
  std::vector<StrBuf> positional;
  WordExpansion w;
  bool ok =
      ExpandWord(words[script], vars, &w, [&](const StrPtr& name, const StrPtr& v, StrBuf* out) {
        if (shell != 1) {
          e->Set(MsgPolicy::TriggerValueUnsafe) << name;
          return false;
        }
        if (!CheckValue(name, v, true, e)) return false;
        positional.emplace_back(v);
        out->Append("\"${");
        out->AppendInt(next++);
        out->Append("}\"");
        return true;
      });
  if (!ok) return false;
  (*argv)[scriptArg] = std::move(w.text);
  if (scriptAt) *scriptAt = (int)scriptArg;
  if (positional.empty()) return true;
  if (operands == 0) argv->push_back(StrBuf(argv->front()));
  for (StrBuf& v : positional) argv->push_back(std::move(v));
  return true;
}

int TriggerRunArgv(const std::vector<StrBuf>& argv, const StrPtr& input, StrBuf* output,
                   int timeoutSec, Error* e) {
  SysRunOptions opts;
  opts.timeoutSec = timeoutSec;
  bool timedOut = false, cut = false;
  opts.outputCut = &cut;
  int status = argv.empty() ? 255 : SysRunCommand(argv, input, output, opts, &timedOut, e);
  StripEnd(output);
  if (cut) {
    StrBuf why;
    Error c;
    c.Set(MsgPolicy::TriggerOutputCut) << (long long)opts.maxOutput;
    c.Fmt(&why);
    output->Append("\n");
    output->Append(why);
  }
  if (timedOut) {
    StrBuf why;
    Error t;
    t.Set(MsgPolicy::TriggerTimedOut) << timeoutSec;
    t.Fmt(&why);
    if (output->Length()) output->Append("\n");
    output->Append(why);
  }
  if (status != 0 && output->Length() == 0) output->Set("no error message");
  return status;
}

int TriggerRunCommand(const StrPtr& commandLine, const StrPtr& input, StrBuf* output,
                      int timeoutSec, Error* e) {
  std::vector<StrBuf> argv;
  for (const StrRef& w : SplitWords(commandLine)) argv.emplace_back(w);
  return TriggerRunArgv(argv, input, output, timeoutSec, e);
}

void RhTrigger::Select(const std::vector<Row>& rows, const std::vector<StrBuf>& probes) {
  list_.clear();
  size_t i = 0;
  while (i < rows.size()) {
    // One run: consecutive rows with the same name and type.
    size_t j = i;
    MapTable map;
    while (j < rows.size() && rows[j].name == rows[i].name && rows[j].type == rows[i].type) {
      MapFlag f = rows[j].mapFlag == 1 ? MapExclude : rows[j].mapFlag == 2 ? MapOverlay : MapInclude;
      map.Insert(rows[j].path, f);
      j++;
    }
    bool applies = false;
    for (const StrBuf& probe : probes)
      if (map.Check(0, probe)) {
        applies = true;
        break;
      }
    if (applies) list_.push_back({rows[i].name, rows[i].type, rows[i].command});
    i = j;
  }
}

void RhTrigger::Lookup(DbEnv* env, const std::vector<StrBuf>& probes, Error* e) {
  list_.clear();
  timeout_ = TimeoutSetting(env, e);
  if (e->Test()) return;
  std::vector<Row> rows;
  ReadRows(env, &rows, e);
  if (e->Test()) return;
  Select(rows, probes);
}

void RhTrigger::LookupPaths(DbEnv* env, const std::vector<StrBuf>& depotFiles, Error* e) {
  Lookup(env, depotFiles, e);
}

void RhTrigger::LookupForm(DbEnv* env, const StrPtr& formType, Error* e) {
  Lookup(env, {StrBuf(formType)}, e);
}

void RhTrigger::LookupAuth(DbEnv* env, Error* e) { Lookup(env, {StrBuf("auth")}, e); }

bool RhTrigger::HasType(int type) const {
  for (const TriggerEntry& t : list_)
    if (t.type == type) return true;
  return false;
}

bool TriggerAfterTheFact(int type) { return type == TT_CHANGE_COMMIT || type == TT_FORM_COMMIT; }

bool RhTrigger::Fire(int type, Error* e) {
  for (const TriggerEntry& t : list_) {
    if (t.type != type) continue;
    std::vector<StrBuf> argv;
    StrBuf output;
    Error run;
    int status;
    Error refused;
    if (TriggerArgv(t.command, this, &argv, &refused)) {
      status = TriggerRunArgv(argv, input_, &output, timeout_, &run);
    } else {
      // Not run: the refusal is the trigger's failure and its text.
      refused.Fmt(&output);
      StripEnd(&output);
      status = 255;
    }
    if (status != 0) {
      if (afterTheFact_ || TriggerAfterTheFact(type)) {
        // The operation stands: a warning, with what kept the program
        // from running in its text.
        if (run.Test()) output.Append("\n").Append(run.Text());
        e->Set(MsgPolicy::TriggerFailedAfter) << t.name << output;
        return false;
      }
      if (run.Test()) e->Merge(run);
      e->Set(MsgPolicy::TriggerFailed) << t.name << output;
      return false;
    }
  }
  return true;
}

bool RhTrigger::FireForm(int type, const StrPtr& formType, const StrPtr& formName,
                         const char* action, StrBuf* formText, Error* e) {
  if (formType == "triggers" || !HasType(type)) return true;
  std::unique_ptr<FileSys> f(CreateFile(LFT_BINARY));
  f->MakeTempInTempDir();
  f->SetDeleteOnClose();
  f->SetPerms(FPM_RW);
  Error written;
  f->WriteFile(*formText, &written);
  if (written.Test()) {
    if (!(afterTheFact_ || TriggerAfterTheFact(type))) {
      e->Merge(written);
      return false;
    }
    // The form is stored already: its triggers could not run, which is
    // reported as their failure.
    for (const TriggerEntry& t : list_)
      if (t.type == type) {
        e->Set(MsgPolicy::TriggerFailedAfter) << t.name << written.Text();
        break;
      }
    return false;
  }
  RemoveVar("formfile");
  RemoveVar("formtype");
  RemoveVar("formname");
  RemoveVar("action");
  SetVar("formfile", f->Path());
  SetVar("formtype", formType);
  SetVar("formname", formName);
  if (action) SetVar("action", action);
  bool ok = Fire(type, e);
  if (ok && (type == TT_FORM_IN || type == TT_FORM_OUT)) {
    StrBuf text;
    f->ReadWhole(&text, e);
    if (e->Test()) return false;
    *formText = text;
  }
  return ok;
}

bool TriggerFireChange(RhTrigger* t, int type, int change, Error* e) {
  StrBuf n;
  n.AppendInt(change);
  t->RemoveVar("changelist");
  t->RemoveVar("change");
  t->SetVar("changelist", n);
  t->SetVar("change", n);
  if (type == TT_CHANGE_CONTENT) {
    Error own;
    if (t->Fire(type, &own)) return true;
    e->Merge(own);
  } else if (t->Fire(type, e)) {
    return true;
  }
  if (type != TT_CHANGE_COMMIT) e->Set(MsgPolicy::SubmitValidation) << change;
  return false;
}

namespace {

// A password goes to the program as one line of its input: one that holds
// a line end (or a NUL) could pass the program other lines than the ones
// it stands for, so it is refused.
bool OneLine(const StrPtr& s) {
  for (int i = 0; i < s.Length(); i++)
    if (s[i] == '\n' || s[i] == '\r' || s[i] == '\0') return false;
  return true;
}

bool AuthFire(DbEnv* env, RhTrigger* t, int type, const StrPtr& user, const StrPtr& input,
              bool linesOk, const ErrorId& failed, Error* e) {
  t->LookupAuth(env, e);
  if (e->Test()) return false;
  if (!t->HasType(TT_AUTH_CHECK)) {
    e->Set(MsgPolicy::AuthTriggerMissing) << TriggerTypeName(TT_AUTH_CHECK);
    return false;
  }
  if (!t->HasType(type)) {
    e->Set(MsgPolicy::AuthTriggerMissing) << TriggerTypeName(type);
    return false;
  }
  if (!linesOk) {
    e->Set(failed);
    return false;
  }
  t->RemoveVar("user");
  t->SetVar("user", user);
  t->SetInput(input);
  if (t->Fire(type, e)) return true;
  e->Set(failed);
  return false;
}

}  // namespace

bool TriggerAuthCheck(DbEnv* env, RhTrigger* t, const StrPtr& user, const StrPtr& password,
                      Error* e) {
  StrBuf in(password);
  in.Append('\n');
  return AuthFire(env, t, TT_AUTH_CHECK, user, in, OneLine(password), MsgPolicy::PasswordInvalid,
                  e);
}

bool TriggerAuthSet(DbEnv* env, RhTrigger* t, const StrPtr& user, const StrPtr& oldPassword,
                    const StrPtr& newPassword, Error* e) {
  StrBuf in(oldPassword);
  in.Append('\n');
  in.Append(newPassword);
  in.Append('\n');
  return AuthFire(env, t, TT_AUTH_SET, user, in, OneLine(oldPassword) && OneLine(newPassword),
                  MsgPolicy::PasswordNotChanged, e);
}

bool TriggerHasAuthCheck(DbEnv* env, Error* e) {
  RhTrigger t;
  t.LookupAuth(env, e);
  return t.HasType(TT_AUTH_CHECK);
}
