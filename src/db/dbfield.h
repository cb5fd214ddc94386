// DbFieldRef: a record field named once in code.  Code reads and writes
// record fields through these constants (r.Str(DOname), r.SetInt(RErev, 3))
// instead of positions or loose strings, so the name is spelt in one
// place and checked against the catalogue.
//
// Contract: a DbFieldRef finds its field by name in the layout of the
// record it is applied to, on first use with that layout (the index is
// kept until a record of another layout comes).  A layout without the
// field, or an access of the wrong kind (a string read of a number field,
// ...), is a fault of the code, not of the data: the process stops at
// once with a message naming the field, the table it was declared for and
// the table of the record it was applied to (no silent -1 index; a record
// without a layout is the same fault).  Tables that share a layout
// (db.change and db.changex, db.rev and its index tables) share the
// constants.
//
// DB_FIELDS lists one constant per field name of every table's current
// layout (the first table declaring a name owns it).  A test checks every
// entry against the catalogue.
#pragma once

#include "db/dbschema.h"

class DbFieldRef {
 public:
  constexpr DbFieldRef(const char* table, const char* name) : table_(table), name_(name) {}
  const char* Table() const { return table_; }
  const char* Name() const { return name_; }

  // Index of the field in records laid out by `d` (fatal when absent, and
  // when `d` is null).
  int In(const DbRecordDesc* d) const { return d && d == desc_ ? index_ : Resolve(d); }
  // Stops the process: `what` went wrong with this field on a record laid
  // out by `d` (null: no record at hand).
  [[noreturn]] void Fault(const DbRecordDesc* d, const char* what) const;

 private:
  int Resolve(const DbRecordDesc* d) const;

  const char* table_;
  const char* name_;
  mutable const DbRecordDesc* desc_ = nullptr;
  mutable int index_ = -1;
};

// X(table, field) for every field of the current catalogue.
#define DB_FIELDS(X) \
  X("db.counters", COname) \
  X("db.counters", COvalue) \
  X("db.logger", LGseq) \
  X("db.logger", LGkey) \
  X("db.logger", LGattr) \
  X("db.user", USuser) \
  X("db.user", USemail) \
  X("db.user", USjobview) \
  X("db.user", USupdate) \
  X("db.user", USaccess) \
  X("db.user", USfullname) \
  X("db.user", USpassword) \
  X("db.user", USstrength) \
  X("db.user", USticket) \
  X("db.user", USenddate) \
  X("db.group", GRuser) \
  X("db.group", GRgroup) \
  X("db.group", GRissub) \
  X("db.group", GRmaxr) \
  X("db.group", GRmaxs) \
  X("db.group", GRmaxl) \
  X("db.group", GRtimeout) \
  X("db.depot", DPname) \
  X("db.depot", DPtype) \
  X("db.depot", DPextra) \
  X("db.depot", DPmap) \
  X("db.domain", DOname) \
  X("db.domain", DOtype) \
  X("db.domain", DOextra) \
  X("db.domain", DOmount) \
  X("db.domain", DOmount2) \
  X("db.domain", DOmount3) \
  X("db.domain", DOowner) \
  X("db.domain", DOupdate) \
  X("db.domain", DOaccess) \
  X("db.domain", DOoptions) \
  X("db.domain", DOdesc) \
  X("db.view", VIname) \
  X("db.view", VIseq) \
  X("db.view", VImapflag) \
  X("db.view", VIvfile) \
  X("db.view", VIdfile) \
  X("db.review", RVuser) \
  X("db.review", RVseq) \
  X("db.review", RVmapflag) \
  X("db.review", RVdfile) \
  X("db.review", RVtype) \
  X("db.have", HAcfile) \
  X("db.have", HAdfile) \
  X("db.have", HArev) \
  X("db.have", HAtype) \
  X("db.label", LAname) \
  X("db.label", LAfile) \
  X("db.label", LArev) \
  X("db.integ", INtfile) \
  X("db.integ", INffile) \
  X("db.integ", INsfrev) \
  X("db.integ", INefrev) \
  X("db.integ", INtrev) \
  X("db.integ", INhow) \
  X("db.integ", INcomm) \
  X("db.integ", INres) \
  X("db.integ", INchange) \
  X("db.integed", INstrev) \
  X("db.integed", INetrev) \
  X("db.resolve", RStfile) \
  X("db.resolve", RSffile) \
  X("db.resolve", RSsfrev) \
  X("db.resolve", RSefrev) \
  X("db.resolve", RSstrev) \
  X("db.resolve", RSetrev) \
  X("db.resolve", RShow) \
  X("db.resolve", RSres) \
  X("db.resolve", RSbfile) \
  X("db.resolve", RSbrev) \
  X("db.locks", LOdfile) \
  X("db.locks", LOclient) \
  X("db.locks", LOuser) \
  X("db.locks", LOaction) \
  X("db.locks", LOislocked) \
  X("db.locks", LOchange) \
  X("db.archive", ARafile) \
  X("db.archive", ARarev) \
  X("db.archive", ARdfile) \
  X("db.archive", ARrev) \
  X("db.archive", ARatype) \
  X("db.archmap", AMafile) \
  X("db.archmap", AMdfile) \
  X("db.rev", REdfile) \
  X("db.rev", RErev) \
  X("db.rev", REtype) \
  X("db.rev", REaction) \
  X("db.rev", REchange) \
  X("db.rev", REdate) \
  X("db.rev", REmodtime) \
  X("db.rev", REdigest) \
  X("db.rev", REsize) \
  X("db.rev", REtraitlot) \
  X("db.rev", REalazy) \
  X("db.rev", REafile) \
  X("db.rev", REarev) \
  X("db.rev", REatype) \
  X("db.revcx", RXchange) \
  X("db.revcx", RXdfile) \
  X("db.revcx", RXrev) \
  X("db.revcx", RXaction) \
  X("db.working", WOcfile) \
  X("db.working", WOdfile) \
  X("db.working", WOclient) \
  X("db.working", WOuser) \
  X("db.working", WOhrev) \
  X("db.working", WOwrev) \
  X("db.working", WOvirtual) \
  X("db.working", WOtype) \
  X("db.working", WOaction) \
  X("db.working", WOchange) \
  X("db.working", WOmodtime) \
  X("db.working", WOislocked) \
  X("db.working", WOdigest) \
  X("db.working", WOsize) \
  X("db.working", WOtraitlot) \
  X("db.working", WOtampered) \
  X("db.traits", TTtraitlot) \
  X("db.traits", TTname) \
  X("db.traits", TTtype) \
  X("db.traits", TTvalue) \
  X("db.trigger", TRseq) \
  X("db.trigger", TRname) \
  X("db.trigger", TRmapflag) \
  X("db.trigger", TRdfile) \
  X("db.trigger", TRtrigger) \
  X("db.trigger", TRaction) \
  X("db.change", CHchange) \
  X("db.change", CHkey) \
  X("db.change", CHclient) \
  X("db.change", CHuser) \
  X("db.change", CHdate) \
  X("db.change", CHstatus) \
  X("db.change", CHdesc) \
  X("db.desc", DEkey) \
  X("db.desc", DEdesc) \
  X("db.job", JOjob) \
  X("db.job", JOuser) \
  X("db.job", JOdate) \
  X("db.job", JOstatus) \
  X("db.job", JOdesc) \
  X("db.jobdesc", JDjob) \
  X("db.jobdesc", JDdesc) \
  X("db.fix", FXjob) \
  X("db.fix", FXchange) \
  X("db.fix", FXdate) \
  X("db.fix", FXstatus) \
  X("db.fix", FXclient) \
  X("db.fix", FXuser) \
  X("db.boddate", BDkey) \
  X("db.boddate", BDattr) \
  X("db.boddate", BDdate) \
  X("db.bodtext", BTkey) \
  X("db.bodtext", BTattr) \
  X("db.bodtext", BTtext) \
  X("db.ixdate", IDdate) \
  X("db.ixdate", IDattr) \
  X("db.ixdate", IDvalue) \
  X("db.ixtext", ITword) \
  X("db.ixtext", ITattr) \
  X("db.ixtext", ITvalue) \
  X("db.protect", PRseq) \
  X("db.protect", PRgroup) \
  X("db.protect", PRuser) \
  X("db.protect", PRhost) \
  X("db.protect", PRperm) \
  X("db.protect", PRmapflag) \
  X("db.protect", PRdfile) \
  X("db.message", MSlang) \
  X("db.message", MSid) \
  X("db.message", MSmsg) \
  X("db.monitor", MOid) \
  X("db.monitor", MOuser) \
  X("db.monitor", MOfunc) \
  X("db.monitor", MOargs) \
  X("db.monitor", MOstart) \
  X("db.monitor", MOrunstate) \
  X("db.monitor", MOclient) \
  X("db.monitor", MOhost) \
  X("db.monitor", MOApp)

#define DB_FIELD_DECLARE(table, field) inline constinit DbFieldRef field{table, #field};
DB_FIELDS(DB_FIELD_DECLARE)
#undef DB_FIELD_DECLARE
