// Pipes that pass on, drop or reshape their input's records.
//
//   DbPipeRestrict     input records matching a restriction record on the
//                      fields of a match specification (relations allowed)
//   DbPipeRestrictPos  the same, positionable: Position moves the input to
//                      the restriction key
//   DbPipeSelect       input records for which a selector's test is true
//   DbPipeProject      each input record copied by field name into a target
//                      layout
//   DbPipeUniq         drops every record equal (under an order
//                      specification) to the one returned just before
//   DbPipeProbe        answers probes: the probe record's fields become the
//                      key, the input is positioned there, and Get returns
//                      the input records equal to the key, skipping those
//                      before it and ending at the first after it
//   DbPipeDebug        forwards everything, tracing each call to stderr
#pragma once

#include "db/pipe.h"

class DbSelector {
 public:
  virtual ~DbSelector() = default;
  virtual bool Test(const DbRecord& r) = 0;
};

class DbPipeRestrict : public DbPipeThru {
 public:
  // The restriction record is copied; its layout is the match's right side.
  DbPipeRestrict(DbPipe* in, const DbRecord& restriction, const char* match, Error* e);
  bool Get(DbRecord* r, Error* e) override;

 protected:
  DbRecord restriction_;
  DbMatchSpec match_;
};

class DbPipeRestrictPos : public DbPipeRestrict {
 public:
  using DbPipeRestrict::DbPipeRestrict;
  // Starts at the restriction key: the input is positioned at a record
  // holding the restriction's values in the matched fields.
  void Position(const DbRecord& r, Error* e) override;
};

class DbPipeSelect : public DbPipeThru {
 public:
  DbPipeSelect(DbPipe* in, DbSelector* selector) : DbPipeThru(in), sel_(selector) {}
  bool Get(DbRecord* r, Error* e) override;

 private:
  DbSelector* sel_;
};

class DbPipeProject : public DbPipeThru {
 public:
  DbPipeProject(DbPipe* in, const DbRecordDesc* target) : DbPipeThru(in), in_rec_(in->Desc()) {
    desc_ = target;
  }
  bool Get(DbRecord* r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override;
  void Probe(const DbRecord& r, Error* e) override;
  const DbKeyDesc* Key() const override { return nullptr; }

 private:
  DbRecord in_rec_;
};

class DbPipeUniq : public DbPipeThru {
 public:
  DbPipeUniq(DbPipe* in, const char* order, Error* e);
  bool Get(DbRecord* r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override {
    have_ = false;
    in_->Position(r, e);
  }

 private:
  DbOrderSpec order_;
  DbRecord last_;
  bool have_ = false;
};

class DbPipeProbe : public DbPipeThru {
 public:
  // probeDesc: the layout of the records given to Probe (left side of the
  // match); the input's layout is the right side.
  DbPipeProbe(DbPipe* in, const DbRecordDesc* probeDesc, const char* match, Error* e);
  void Probe(const DbRecord& r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override { Probe(r, e); }
  bool Get(DbRecord* r, Error* e) override;

 private:
  DbMatchSpec match_;
  DbRecord probe_;
  DbRecord key_;
  bool probed_ = false, ended_ = false;
};

class DbPipeDebug : public DbPipeThru {
 public:
  DbPipeDebug(DbPipe* in, const char* name);
  bool Get(DbRecord* r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override;
  void Probe(const DbRecord& r, Error* e) override;
  void Release(Error* e) override;
  void Prepare(Error* e) override;
};
