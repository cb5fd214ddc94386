// DmDomainMgr: clients (workspaces), labels and branches, one record kind
// in db.domain told apart by DOtype, with their view lines in db.view.
//
// db.domain fields as used here:
//   DOname    the name              DOtype   'c' client, 'l' label, 'b' branch
//   DOextra   client host           DOmount  client root; label Revision
//   DOmount2  first alternate root  DOmount3 second alternate root
//   DOowner   owner                 DOupdate / DOaccess  seconds since the epoch
//   DOdesc    description
//   DOoptions bits 0-5: allwrite 1, clobber 2, compress 4, locked 8,
//             modtime 16, rmdir 32; bits 8-11: LineEnd (index in
//             local/unix/mac/win/share); bits 12-15: SubmitOptions (index
//             in the SubmitOptions values)
// db.view rows (VIname, VIseq from 0): VImapflag (MapFlag), VIdfile the
// depot half, VIvfile the client or target half (empty for labels).
#pragma once

#include "dm/forms/dmspecmgr.h"

class DmDomainMgr : public DmSpecMgr {
 public:
  // kind: 'c', 'l' or 'b'.
  DmDomainMgr(DmSpecContext* ctx, char kind);
  void Output(const StrPtr& name, bool forEdit, StrDict* form, Error* e) override;
  void Input(StrDict* form, Error* msg, Error* e) override;
  void Delete(const StrPtr& name, Error* msg, Error* e) override;

  // One listing line per object of this kind; owner filter when non-empty,
  // at most max lines when max > 0.
  void List(const StrPtr& owner, int max, const std::function<void(Error&)>& out, Error* e);

  static constexpr int kLocked = 8;

  // Without -f, only the owner (or anyone, when the Owner field is empty)
  // changes or deletes an object: a locked one gives the lock messages,
  // another the ownership messages.  True when d may be changed (or
  // deleted); otherwise e is set.  The same rule governs the revisions a
  // label holds (labelsync, tag).
  bool MayTouch(const DmRow& d, const StrPtr& name, bool deleting, Error* e) const;

 private:
  struct View {
    int flag;
    StrBuf left, right;
    bool operator==(const View& o) const {
      return flag == o.flag && left == o.left && right == o.right;
    }
  };
  const char* TypeWord() const;   // "Client", "Label", "Branch"
  const char* TagName() const;    // form key tag
  void LoadViews(DbTable* view, const StrPtr& name, std::vector<View>* out, Error* e);
  void DefaultView(DbTable* depot, const StrPtr& name, std::vector<View>* out, Error* e);
  void ViewsToForm(const std::vector<View>& views, StrDict* form);
  bool ParseOptions(const StrPtr& text, int* bits, Error* e);
  StrBuf OptionsText(int bits) const;
  char kind_;
};

// The local depots a default view maps (names in db.depot order; a
// database with no depot rows has the one local depot "depot").
void DmDepotNames(DbTable* depot, std::vector<StrBuf>* names, Error* e);
