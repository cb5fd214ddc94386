// Triggers: administrator-defined programs the server runs at fixed points
// of a submit (change-submit, change-content, change-commit), of form
// handling (form-in, form-out, form-save, form-delete, form-commit) and of
// password handling (auth-check, auth-set).  A trigger that exits non-zero
// vetoes the operation (except the commit kinds, which run after the fact)
// and its standard output becomes the text of the error the user sees.
//
// The trigger table db.trigger holds one row per form line (TRseq order):
// name, map flag, path pattern (a depot path, a form type name or "auth"),
// type and command line.  Consecutive rows with the same name and type are
// one trigger whose map is built from their paths ("-" lines exclude); only
// the first row's command is used.
//
// RhTrigger is the context of one firing: its variables (common ones set by
// the caller: user, client, clientip, clienthost, serverip, serverhost,
// serverport, serverroot; plus per kind), the list of applicable triggers
// found by one lookup, and an optional input text for the programs'
// standard input.
//
// Running a program: the command line is split at white space first (no
// quoting, at most 1024 words) and only then is each word expanded
// (%name% -> variable value, unknown names -> nothing, %% -> %), so a value
// is always inside exactly one argument, whatever blanks, quotes or shell
// characters it holds.  The words are executed without a shell.  A value
// that would begin an argument with "-" (and so could be read as an option
// by the program) or that holds a NUL is refused: the trigger is not run
// and counts as failed.  When the program is itself a shell run with -c,
// values never enter its script text: each becomes a positional parameter
// that the script refers to as "${N}".  Any non-zero wait status
// (a program that cannot be executed, one killed by a signal, one past the
// time limit) is a failure.  The time limit is the counter "triggertimeout"
// in seconds (absent or 0: 300 s; negative: no limit); a program still
// running then is killed with its process group.
#pragma once

#include <vector>

#include "support/error.h"
#include "support/strdict.h"

class DbEnv;

enum TriggerType {
  TT_CHANGE_SUBMIT = 0,
  TT_CHANGE_CONTENT = 1,
  TT_CHANGE_COMMIT = 2,
  TT_FORM_IN = 3,
  TT_FORM_OUT = 4,
  TT_FORM_SAVE = 5,
  TT_FORM_DELETE = 6,
  TT_FORM_COMMIT = 7,
  TT_AUTH_CHECK = 8,
  TT_AUTH_SET = 9,
  TT_COUNT = 10,
};

// "change-submit" ... "auth-set"; null outside 0..9.
const char* TriggerTypeName(int type);
// The type of a name, or of a legacy name ("submit", "content", "commit",
// "in", "out", "save", "delete"); -1 when neither.
int TriggerTypeValue(const StrPtr& name);

// The text with the variables substituted (one word of a command line).
StrBuf TriggerExpand(const StrPtr& text, StrDict* vars);

// The arguments of a trigger's command line: split, then each word
// expanded, as described above.  A word that expands to nothing is dropped
// when it named only variables that are not set (the line's own
// "nothing"); a variable that is set but empty still leaves its argument,
// so no value moves the others.  False, with the reason in e
// (TriggerValueDash, TriggerValueUnsafe), when a value cannot be passed
// safely; argv is then incomplete and must not be run.  *scriptArg (when
// given) is the place in argv of a shell's script, -1 when there is none.
bool TriggerArgv(const StrPtr& command, StrDict* vars, std::vector<StrBuf>* argv, Error* e,
                 int* scriptArg = nullptr);

// Runs the arguments (the first is the program, looked up along the search
// path); returns the wait status (0 success).  The output has one trailing
// LF, then one trailing CR removed, and is "no error message" when the
// status is non-zero and the program printed nothing.
int TriggerRunArgv(const std::vector<StrBuf>& argv, const StrPtr& input, StrBuf* output,
                   int timeoutSec, Error* e);

// Splits a command line without variables and runs it, as above.
int TriggerRunCommand(const StrPtr& commandLine, const StrPtr& input, StrBuf* output,
                      int timeoutSec, Error* e);

// Whether triggers of the type run after the fact (change-commit,
// form-commit): the operation stands whatever they do, so their failure is
// a warning ("'%trigger%' validation failed: %result%" of severity warn)
// that the caller reports without failing the command.
bool TriggerAfterTheFact(int type);

// The default limit of a trigger's run, in seconds, and the counter that
// sets it (changed with super rights only).
constexpr int kTriggerDefaultTimeout = 300;
constexpr const char* kTriggerTimeoutCounter = "triggertimeout";

struct TriggerEntry {
  StrBuf name;
  int type = 0;
  StrBuf command;
};

class RhTrigger : public StrBufDict {
 public:
  // Lookups: read db.trigger under a read lock and keep, in table order,
  // the triggers whose map includes at least one of the probes.  The time
  // limit is read from the "triggertimeout" counter at the same time.
  void LookupPaths(DbEnv* env, const std::vector<StrBuf>& depotFiles, Error* e);
  void LookupForm(DbEnv* env, const StrPtr& formType, Error* e);
  void LookupAuth(DbEnv* env, Error* e);
  // The same selection over rows given directly (tests, and callers that
  // already hold the rows): name, mapflag (0 plain, 1 "-", 2 "+"), path,
  // type, command.
  struct Row {
    StrBuf name;
    int mapFlag = 0;
    StrBuf path;
    int type = 0;
    StrBuf command;
  };
  void Select(const std::vector<Row>& rows, const std::vector<StrBuf>& probes);

  bool HasType(int type) const;
  bool Empty() const { return list_.empty(); }
  const std::vector<TriggerEntry>& List() const { return list_; }

  void SetInput(const StrPtr& text) { input_ = text; }
  void SetTimeout(int seconds) { timeout_ = seconds; }
  int Timeout() const { return timeout_; }
  // Every type fires after the fact (a failure is a warning), as for the
  // form triggers of an object a command already stored.
  void SetAfterTheFact(bool on) { afterTheFact_ = on; }

  // Runs every trigger of the type in list order, stopping at the first
  // failure, which adds "'%trigger%' validation failed: %result%" (a
  // warning for the after-the-fact types).  Returns true when all
  // succeeded (or none was of the type).
  bool Fire(int type, Error* e);

  // Form firing: nothing for the "triggers" form type or when no trigger
  // of the type applies; otherwise the form text goes to a temporary file
  // named by formfile (removed afterwards), formtype/formname/action are
  // set, the triggers run, and for form-in and form-out the text is
  // replaced by the file as the triggers left it.
  bool FireForm(int type, const StrPtr& formType, const StrPtr& formName, const char* action,
                StrBuf* formText, Error* e);

 private:
  void Lookup(DbEnv* env, const std::vector<StrBuf>& probes, Error* e);
  std::vector<TriggerEntry> list_;
  StrBuf input_;
  int timeout_ = kTriggerDefaultTimeout;
  bool afterTheFact_ = false;
};

// Change triggers of a submit: looked up once for the changelist's depot
// files; each firing refreshes "changelist" and "change".  A failed
// change-submit or change-content firing adds "Submit validation failed --
// fix problems then use 'kx submit -c %change%'." after the trigger's
// message; a failed change-commit adds only the trigger's message, as a
// warning (the changelist is committed).
bool TriggerFireChange(RhTrigger* t, int type, int change, Error* e);

// Auth triggers.  Fails with "Command unavailable: external authentication
// '%triggerType%' trigger not found." when the needed type is missing;
// "Password invalid." / "Password not changed." follow a trigger's failure.
// A password goes to the programs as one line of their input: one holding
// a line end (or a NUL) is refused with that message alone, before any
// program runs.
// The caller sets the common variables on t first; user is set here.
bool TriggerAuthCheck(DbEnv* env, RhTrigger* t, const StrPtr& user, const StrPtr& password,
                      Error* e);
bool TriggerAuthSet(DbEnv* env, RhTrigger* t, const StrPtr& user, const StrPtr& oldPassword,
                    const StrPtr& newPassword, Error* e);
// Whether any auth-check trigger exists (the server then checks passwords
// through it rather than against db.user).
bool TriggerHasAuthCheck(DbEnv* env, Error* e);
