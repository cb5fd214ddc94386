// DmSpecMgr: the shape every form manager shares.  A manager owns one kind
// of editable object (client, label, depot, user, ...): it fills a form's
// values from the tables for output, stores a filled-in form, and deletes
// the object.  Form values travel between manager and form text through a
// dictionary (SpecDataTable keys: the tag, or the tag and an index for list
// fields), so formatting and parsing stay in the Spec.
//
// Contract: Input parses and checks everything before it writes, so a form
// that fails leaves every table as it was; a form equal to what is stored
// reports "not changed" and writes nothing.  Each operation takes its own
// lock set, with every table it touches requested up front (the lock set
// locks them in catalogue order).
//
// DmSpecContext carries who asks and how (user, client, host, directory,
// -f, -t), so managers run the same under a command and in unit tests.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "db/dbenv.h"
#include "dm/dmrow.h"
#include "dm/dmtext.h"
#include "dm/forms/dmspecs.h"
#include "policy/protections.h"
#include "policy/trigger.h"
#include "spec/spec.h"

struct DmSpecContext {
  DbEnv* env = nullptr;
  StrBuf user, client, host, cwd;
  bool force = false;
  StrBuf templateName;     // -t
  int securityLevel = 0;
  bool superUser = true;   // the caller has super rights (protections)
  int clientProtocol = 99;
  long long now = 0;       // 0: the clock
  long long Now() const;
  // The caller's protections for the command (null: not restricted).  A
  // depot file the caller may not list is left out of every form shown
  // to him, and a form he sends back leaves it as it stood.
  const PolicyMaps* maps = nullptr;
  bool Lists(const StrPtr& depotFile) const { return !maps || maps->Lists(depotFile); }
  // The common trigger variables of the caller's connection (user, client,
  // clientip, ...), given to every trigger the managers fire.
  StrBufDict triggerVars;
};

class DmSpecMgr {
 public:
  DmSpecMgr(DmSpecContext* ctx, const char* type);
  virtual ~DmSpecMgr() = default;

  const DmSpecType* Type() const { return type_; }
  // The layout forms of this type use (built-in unless edited).
  virtual const Spec& GetSpec(Error* e);

  // Values of object `name` (a new object's defaults when absent).
  // forEdit: the form is about to be edited (a domain's lock rule applies
  // to output as well).
  virtual void Output(const StrPtr& name, bool forEdit, StrDict* form, Error* e) = 0;
  // Stores a parsed form; the result message goes to msg.  A manager that
  // names an object only as it stores it (a new change or job, "new" on
  // the form) writes the name it gave into the form's first field.
  virtual void Input(StrDict* form, Error* msg, Error* e) = 0;
  virtual void Delete(const StrPtr& name, Error* msg, Error* e) = 0;

  // Output, then Format; and Parse (with validation) into scratch values,
  // then Input.  The form triggers of the type fire here: form-out on the
  // formatted text (which it may rewrite), form-in on the text received
  // (which it may rewrite) before parsing, form-save after parsing and
  // before storing (formname as on the form: "new" for a change or job
  // not yet numbered), form-commit after the form was stored (formname
  // the name it was stored under, and so on its form).  form-commit runs
  // after the fact: its failure is not an error of the operation but a
  // warning kept in AfterTheFact(), for the caller to report after the
  // result message.
  void OutputText(const StrPtr& name, bool forEdit, StrBuf* text, Error* e);
  // Output for callers that send the values rather than the text (tagged
  // output): the form-out triggers still see the formatted form, may
  // refuse it, and what they rewrite is what the values become.
  void OutputValues(const StrPtr& name, bool forEdit, StrBufDict* form, Error* e);
  // The form-out triggers on a form formatted by the caller (one it
  // trimmed, as submit trims the change form to its files); true when
  // none failed.
  bool FireFormOut(const StrPtr& name, StrBuf* text, Error* e) {
    return FireForm(TT_FORM_OUT, name, nullptr, text, e);
  }
  void InputText(const StrPtr& text, Error* msg, Error* e);
  // Delete with the form triggers: form-delete (on the object's form)
  // before, form-commit after (a failure of which goes to AfterTheFact()).
  void DeleteObject(const StrPtr& name, Error* msg, Error* e);
  // The form triggers of an object a command changed without its form (a
  // job whose status a submit or fix set), fired once that change is
  // stored and its transaction over: form-save, then form-commit (action
  // "save"), on the object's form as stored.  Neither can undo the change,
  // so both run and each failure is appended to `late`, in order, for the
  // caller to report.
  void FireStored(const StrPtr& name, std::vector<Error>* late);
  // The warning of a form-commit trigger that failed after the last
  // InputText or DeleteObject stored its form (empty when none failed).
  const Error& AfterTheFact() const { return afterTheFact_; }

 protected:
  // The value of a single field of a parsed form (empty when absent).
  static StrBuf Field(StrDict* form, const char* tag);
  // The values of a list field, in order.
  static std::vector<StrBuf> ListField(StrDict* form, const char* tag);
  // After a check of a form value failed: "Error detected at line N." for
  // the line the value was read from (tag, or tag and list index).
  void AtLine(const char* tag, int x, Error* e) const;
  // For a new object: the presets of the form's definition replace the
  // values the manager chose for its single-valued, writable fields.
  // Presets naming a value computed at the time ("$user", ...) are left to
  // the job form, whose manager expands them.
  void ApplyPresets(StrDict* form, Error* e);

  // Looks up the form triggers of this form type, once per manager; false
  // when the lookup failed.
  bool LoadTriggers(Error* e);
  // Fires the form triggers of one type for this form type; true when none
  // failed.
  bool FireForm(int type, const StrPtr& name, const char* action, StrBuf* text, Error* e);

  DmSpecContext* ctx_;
  const DmSpecType* type_;
  RhTrigger triggers_;
  bool triggersLoaded_ = false;
  Spec spec_;
  bool specLoaded_ = false;
  const SpecDataTable* parsed_ = nullptr;  // the form being stored, in InputText
  Error afterTheFact_;
};

// The manager for a form type ("client", "label", "branch", "depot",
// "user", "group", "job", "protect", "triggers", "typemap", and
// "spec:<type>" for the definition of a type); null and "Unknown form
// type" otherwise.
std::unique_ptr<DmSpecMgr> DmNewSpecMgr(const char* type, DmSpecContext* ctx, Error* e);
