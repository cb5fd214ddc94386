// The managers of the one-field list forms: protections (db.protect),
// triggers (db.trigger) and the type map (a db.domain row named "@typemap"
// of DOtype 't' with its lines in db.view: VIdfile the path pattern,
// VIvfile the file type).  Each saves the whole list, replacing the rows
// in line order, and reports "not changed" when the lines are the stored
// ones.  Only the forms are handled here; the rules the lines describe
// are applied where protections are checked and triggers fired.
#pragma once

#include "dm/forms/dmspecmgr.h"

class DmListFormMgr : public DmSpecMgr {
 public:
  DmListFormMgr(DmSpecContext* ctx, const char* type, const char* tag)
      : DmSpecMgr(ctx, type), tag_(tag) {}
  void Output(const StrPtr& name, bool forEdit, StrDict* form, Error* e) override;
  void Input(StrDict* form, Error* msg, Error* e) override;
  void Delete(const StrPtr& name, Error* msg, Error* e) override;

 protected:
  struct Row {
    std::vector<StrBuf> fields;  // table fields in the order Fields() names them
  };
  // The table and the fields a form line maps to.
  virtual const char* Table() const = 0;
  // A form line (its words) into a row, checking it; and back.
  virtual bool LineToRow(const std::vector<StrBuf>& words, Row* row, Error* e) = 0;
  virtual void RowToLine(const Row& row, std::vector<StrBuf>* words) = 0;
  virtual std::vector<const DbFieldRef*> Fields() const = 0;
  virtual void Saved(Error* msg) = 0;
  virtual void NotChanged(Error* msg) = 0;
  // Rows of the table that belong to this form (all of them by default).
  virtual bool Mine(DmRow&) const { return true; }
  virtual void Key(DmRow* row, int seq) const = 0;
  virtual void BeforeSave(DbLockSet&, Error*) {}

  const char* tag_;
};

class ProtectMgr : public DmListFormMgr {
 public:
  explicit ProtectMgr(DmSpecContext* ctx) : DmListFormMgr(ctx, "protect", "Protections") {}
  // The rights byte of a mode name (-1 when unknown), and the name of a
  // rights byte.
  static int ModeBits(const StrPtr& mode);
  static const char* ModeName(int bits);

 protected:
  const char* Table() const override { return "db.protect"; }
  bool LineToRow(const std::vector<StrBuf>& words, Row* row, Error* e) override;
  void RowToLine(const Row& row, std::vector<StrBuf>* words) override;
  std::vector<const DbFieldRef*> Fields() const override {
    return {&PRperm, &PRgroup, &PRuser, &PRhost, &PRmapflag, &PRdfile};
  }
  void Saved(Error* msg) override;
  void NotChanged(Error* msg) override;
  void Key(DmRow* row, int seq) const override { row->SetInt(PRseq, seq); }
};

class TriggerMgr : public DmListFormMgr {
 public:
  explicit TriggerMgr(DmSpecContext* ctx) : DmListFormMgr(ctx, "triggers", "Triggers") {}
  // The type value of a trigger type name (or its legacy name), -1 if none.
  static int TypeValue(const StrPtr& name);

 protected:
  const char* Table() const override { return "db.trigger"; }
  bool LineToRow(const std::vector<StrBuf>& words, Row* row, Error* e) override;
  void RowToLine(const Row& row, std::vector<StrBuf>* words) override;
  std::vector<const DbFieldRef*> Fields() const override {
    return {&TRname, &TRtrigger, &TRmapflag, &TRdfile, &TRaction};
  }
  void Saved(Error* msg) override;
  void NotChanged(Error* msg) override;
  void Key(DmRow* row, int seq) const override { row->SetInt(TRseq, seq); }
};

class DmTypeMapMgr : public DmListFormMgr {
 public:
  // The name the type map is stored under in db.domain and db.view: one
  // that no client, label or branch can have ("@" is refused in their
  // names), so neither overwrites the other.
  static constexpr const char* kStoredName = "@typemap";

  explicit DmTypeMapMgr(DmSpecContext* ctx) : DmListFormMgr(ctx, "typemap", "TypeMap") {}

 protected:
  const char* Table() const override { return "db.view"; }
  bool LineToRow(const std::vector<StrBuf>& words, Row* row, Error* e) override;
  void RowToLine(const Row& row, std::vector<StrBuf>* words) override;
  std::vector<const DbFieldRef*> Fields() const override { return {&VIvfile, &VImapflag, &VIdfile}; }
  void Saved(Error* msg) override;
  void NotChanged(Error* msg) override;
  bool Mine(DmRow& row) const override { return row.Str(VIname) == kStoredName; }
  void Key(DmRow* row, int seq) const override {
    row->SetStr(VIname, kStoredName);
    row->SetInt(VIseq, seq);
  }
  void BeforeSave(DbLockSet& ls, Error* e) override;
};
