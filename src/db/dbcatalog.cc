// The table catalogue, declared as data: every table in lock order with its
// key list, its readable record versions (newest first, each with the
// release level that first writes it) and its properties.  Field lists are
// "NAME type" pairs; types are int32, byte, int64, int32x, octets (16
// bytes), blob, name and text.  Key lists name fields, "=d" marking a
// descending field.
#include "db/dbfield.h"
#include "db/dbrecord.h"
#include "db/dbschema.h"

namespace {

// Conversions.

// Below release level 20 the upgrade counter is written capped at 9: an
// older server knows only nine upgrade steps.
void CapUpgradeCounter(const DbRecord& from, DbRecord* to) {
  (void)from;
  // Only the row keyed "upgrade" is touched, and only above the cap. A stored 12 goes out as 9, a
  // stored 7 stays 7, and every other counter passes through. The hook reads and edits `to` alone.
  if (to->Str(COname) == "upgrade" && to->Int(COvalue) > 9) to->SetInt(COvalue, 9);
}

// The old lazy-copy table's records read into db.archmap.
void ArchiveToArchmap(const DbRecord& from, DbRecord* to) {
  // Only the two file names carry over. ARarev, ARrev and ARatype have no place in the archmap
  // record, so archive rows that differ only in those fields give the same AMafile,AMdfile key.
  to->SetStr(AMafile, from.Str(ARafile));
  to->SetStr(AMdfile, from.Str(ARdfile));
}
// The reverse hook fills only ARafile and ARdfile. ARarev, ARrev and ARatype are not set here.
void ArchmapToArchive(const DbRecord& from, DbRecord* to) {
  to->SetStr(ARafile, from.Str(AMafile));
  to->SetStr(ARdfile, from.Str(AMdfile));
}

// Counts elements by sizeof, so it is right only for a true array. A pointer such as kRevIndex
// would give a wrong count, which is why the index tables' catalogue rows pass their counts by
// hand.
#define V(n) (int)(sizeof(n) / sizeof(n[0]))

// Both entries share one layout and version number. Level 20 and up writes the value as it is;
// level 19 writes through CapUpgradeCounter.
const DbVersionDecl kCounters[] = {
    {0, 20, "COname name, COvalue int32", nullptr, nullptr},
    {0, 19, "COname name, COvalue int32", nullptr, CapUpgradeCounter},
};
// A single layout readable from level 0.
const DbVersionDecl kLogger[] = {
    {0, 0, "LGseq int32, LGkey name, LGattr name", nullptr, nullptr},
};
// Version 2 (level 19) turns USemail into text and replaces the byte USojobview with the text
// USjobview. Version 3 (level 20) appends USstrength, USticket and USenddate. No conversion hooks
// are given.
const DbVersionDecl kUser[] = {
    {3, 20, "USuser name, USemail text, USjobview text, USupdate int32, USaccess int32, "
            "USfullname text, USpassword text, USstrength int32, USticket text, USenddate int32",
     nullptr, nullptr},
    {2, 19, "USuser name, USemail text, USjobview text, USupdate int32, USaccess int32, "
            "USfullname text, USpassword text", nullptr, nullptr},
    {0, 0, "USuser name, USemail name, USojobview byte, USupdate int32, USaccess int32, "
           "USfullname name", nullptr, nullptr},
};
// Each version adds one field: GRmaxr, then GRissub at 19, GRmaxs at 20 and GRtimeout at 21.
// Version 5 at 22 inserts GRmaxl before GRtimeout, so field order changes, not only length.
const DbVersionDecl kGroup[] = {
    {5, 22, "GRuser name, GRgroup name, GRissub int32, GRmaxr int32, GRmaxs int32, GRmaxl int32, "
            "GRtimeout int32", nullptr, nullptr},
    {4, 21, "GRuser name, GRgroup name, GRissub int32, GRmaxr int32, GRmaxs int32, GRtimeout int32",
     nullptr, nullptr},
    {3, 20, "GRuser name, GRgroup name, GRissub int32, GRmaxr int32, GRmaxs int32", nullptr, nullptr},
    {2, 19, "GRuser name, GRgroup name, GRissub int32, GRmaxr int32", nullptr, nullptr},
    {1, 0, "GRuser name, GRgroup name, GRmaxr int32", nullptr, nullptr},
    {0, 0, "GRuser name, GRgroup name", nullptr, nullptr},
};
// Versions 1 and 0 have identical fields and differ only in release level. The same holds for
// db.view and db.review below.
const DbVersionDecl kDepot[] = {
    {1, 20, "DPname name, DPtype int32, DPextra text, DPmap text", nullptr, nullptr},
    {0, 0, "DPname name, DPtype int32, DPextra text, DPmap text", nullptr, nullptr},
};
// Version 1 (19) widens DOextra, DOmount and DOdesc from name to text and adds DOaccess. Version 2
// adds DOmapstate. Version 3 adds DOmount2 and DOmount3. Version 4 (22) drops DOmapstate again.
const DbVersionDecl kDomain[] = {
    {4, 22, "DOname name, DOtype byte, DOextra text, DOmount text, DOmount2 text, DOmount3 text, "
            "DOowner name, DOupdate int32, DOaccess int32, DOoptions int32, DOdesc text",
     nullptr, nullptr},
    {3, 21, "DOname name, DOtype byte, DOextra text, DOmount text, DOmount2 text, DOmount3 text, "
            "DOowner name, DOupdate int32, DOaccess int32, DOoptions int32, DOmapstate int32, "
            "DOdesc text", nullptr, nullptr},
    {2, 20, "DOname name, DOtype byte, DOextra text, DOmount text, DOowner name, DOupdate int32, "
            "DOaccess int32, DOoptions int32, DOmapstate int32, DOdesc text", nullptr, nullptr},
    {1, 19, "DOname name, DOtype byte, DOextra text, DOmount text, DOowner name, DOupdate int32, "
            "DOaccess int32, DOoptions int32, DOdesc text", nullptr, nullptr},
    {0, 0, "DOname name, DOtype byte, DOextra name, DOmount name, DOowner name, DOupdate int32, "
           "DOoptions int32, DOdesc name", nullptr, nullptr},
};
const DbVersionDecl kView[] = {
    {1, 20, "VIname name, VIseq int32, VImapflag int32, VIvfile name, VIdfile name", nullptr, nullptr},
    {0, 0, "VIname name, VIseq int32, VImapflag int32, VIvfile name, VIdfile name", nullptr, nullptr},
};
const DbVersionDecl kReview[] = {
    {1, 20, "RVuser name, RVseq int32, RVmapflag int32, RVdfile name, RVtype byte", nullptr, nullptr},
    {0, 0, "RVuser name, RVseq int32, RVmapflag int32, RVdfile name, RVtype byte", nullptr, nullptr},
};
// Version 1 appends HAtype at level 19. Version 2 keeps that layout and is written from level 20.
const DbVersionDecl kHave[] = {
    {2, 20, "HAcfile name, HAdfile name, HArev int32, HAtype int32", nullptr, nullptr},
    {1, 19, "HAcfile name, HAdfile name, HArev int32, HAtype int32", nullptr, nullptr},
    {0, 0, "HAcfile name, HAdfile name, HArev int32", nullptr, nullptr},
};
const DbVersionDecl kLabel[] = {
    {0, 0, "LAname name, LAfile name, LArev int32", nullptr, nullptr},
};
// The catalogue keys db.integ on its first three fields only.
const DbVersionDecl kInteg[] = {
    {0, 0, "INtfile name, INffile name, INsfrev int32, INefrev int32, INtrev int32, INhow byte, "
           "INcomm int32, INres int32, INchange int32", nullptr, nullptr},
};
// The catalogue gives db.integed cache class 1. Every other table uses class 0.
const DbVersionDecl kInteged[] = {
    {0, 0, "INtfile name, INffile name, INsfrev int32, INefrev int32, INstrev int32, "
           "INetrev int32, INhow byte, INchange int32", nullptr, nullptr},
};
const DbVersionDecl kResolve[] = {
    {0, 0, "RStfile name, RSffile name, RSsfrev int32, RSefrev int32, RSstrev int32, "
           "RSetrev int32, RShow byte, RSres int32, RSbfile name, RSbrev int32", nullptr, nullptr},
};
// Version 1 (20) inserts LOaction before LOislocked. Version 2 (21) appends LOchange.
const DbVersionDecl kLocks[] = {
    {2, 21, "LOdfile name, LOclient name, LOuser name, LOaction byte, LOislocked int32, "
            "LOchange int32", nullptr, nullptr},
    {1, 20, "LOdfile name, LOclient name, LOuser name, LOaction byte, LOislocked int32",
     nullptr, nullptr},
    {0, 0, "LOdfile name, LOclient name, LOuser name, LOislocked int32", nullptr, nullptr},
};
// Shared by db.archive and the older db.archmap entry, so db.archmap can read records laid out as
// archive records.
#define ARCHIVE_V1 "ARafile name, ARarev name, ARdfile name, ARrev int32, ARatype int32"
// The catalogue bounds db.archive to levels up to 21. db.archmap takes over from 22.
const DbVersionDecl kArchive[] = {
    {1, 20, ARCHIVE_V1, nullptr, nullptr},
    {0, 0, ARCHIVE_V1, nullptr, nullptr},
};
// Listing order, not the version number, makes the two-field layout newest here: version 0 at
// level 22 comes before version 1. The older entry reads through ArchiveToArchmap and writes back
// through ArchmapToArchive.
const DbVersionDecl kArchmap[] = {
    {0, 22, "AMafile name, AMdfile name", nullptr, nullptr},
    {1, 0, ARCHIVE_V1, ArchiveToArchmap, ArchmapToArchive},
};

// Same as REV_V6 with REalazy inserted after REtraitlot.
#define REV_V7                                                                          \
  "REdfile name, RErev int32, REtype int32, REaction byte, REchange int32, REdate int32, " \
  "REmodtime int32, REdigest octets, REsize int64, REtraitlot int32, REalazy int32, "      \
  "REafile name, REarev name, REatype int32"
// Same as REV_V4 with the int64 REsize inserted between REdigest and REtraitlot.
#define REV_V6                                                                          \
  "REdfile name, RErev int32, REtype int32, REaction byte, REchange int32, REdate int32, " \
  "REmodtime int32, REdigest octets, REsize int64, REtraitlot int32, REafile name, "       \
  "REarev name, REatype int32"
// Same as REV_V3 with REtraitlot inserted before REafile.
#define REV_V4                                                                          \
  "REdfile name, RErev int32, REtype int32, REaction byte, REchange int32, REdate int32, " \
  "REmodtime int32, REdigest octets, REtraitlot int32, REafile name, REarev name, "        \
  "REatype int32"
// Same as REV_V2 with REmodtime inserted after REdate.
#define REV_V3                                                                          \
  "REdfile name, RErev int32, REtype int32, REaction byte, REchange int32, REdate int32, " \
  "REmodtime int32, REdigest octets, REafile name, REarev name, REatype int32"
// Same as REV_V1 without REishead.
#define REV_V2                                                                          \
  "REdfile name, RErev int32, REtype int32, REaction byte, REchange int32, REdate int32, " \
  "REdigest octets, REafile name, REarev name, REatype int32"
// Same as REV_V0 with REdigest inserted after REdate.
#define REV_V1                                                                          \
  "REdfile name, RErev int32, REtype int32, REishead byte, REaction byte, REchange int32, " \
  "REdate int32, REdigest octets, REafile name, REarev name, REatype int32"
// The oldest revision layout, with REishead and no digest.
#define REV_V0                                                                          \
  "REdfile name, RErev int32, REtype int32, REishead byte, REaction byte, REchange int32, " \
  "REdate int32, REafile name, REarev name, REatype int32"

// Versions 6 and 5 share REV_V6 at levels 21 and 20, and versions 3 to 0 are all level 0. The
// index tables reach this array through kRevIndex with counts 4 and 3, so they see only its first
// entries. An entry added at the front shifts which versions they read.
const DbVersionDecl kRev[] = {
    {7, 22, REV_V7, nullptr, nullptr}, {6, 21, REV_V6, nullptr, nullptr},
    {5, 20, REV_V6, nullptr, nullptr}, {4, 19, REV_V4, nullptr, nullptr},
    {3, 0, REV_V3, nullptr, nullptr},  {2, 0, REV_V2, nullptr, nullptr},
    {1, 0, REV_V1, nullptr, nullptr},  {0, 0, REV_V0, nullptr, nullptr},
};
// db.revdx, db.revhx and db.revpx read versions 7 to 4; db.revsx 7 to 5.
const DbVersionDecl* const kRevIndex = kRev;
// Holds change, file, revision and action, keyed newest change first.
const DbVersionDecl kRevcx[] = {
    {0, 0, "RXchange int32, RXdfile name, RXrev int32, RXaction byte", nullptr, nullptr},
};

// Ends with ", " so a version's next fields can follow directly. It holds the six fields every
// working layout starts with.
#define WO_V1_PREFIX "WOcfile name, WOdfile name, WOclient name, WOuser name, WOhrev int32, WOwrev int32, "
// Inserts WOvirtual after WOwrev, which versions 1 and 0 lack. It ends without a comma, so each
// version appends its own ", ...".
#define WO_V2_BODY                                                                     \
  WO_V1_PREFIX "WOvirtual int32, WOtype int32, WOaction byte, WOchange int32, WOmodtime int32, " \
               "WOislocked int32"
// WOdigest arrives in 3, WOtraitlot in 4 (19), WOsize in 5 (20) and WOtampered in 7 (22). Version
// 6 repeats 5's layout at 21, and versions 1 and 0 are identical strings.
const DbVersionDecl kWorking[] = {
    {7, 22, WO_V2_BODY ", WOdigest octets, WOsize int64, WOtraitlot int32, WOtampered int32",
     nullptr, nullptr},
    {6, 21, WO_V2_BODY ", WOdigest octets, WOsize int64, WOtraitlot int32", nullptr, nullptr},
    {5, 20, WO_V2_BODY ", WOdigest octets, WOsize int64, WOtraitlot int32", nullptr, nullptr},
    {4, 19, WO_V2_BODY ", WOdigest octets, WOtraitlot int32", nullptr, nullptr},
    {3, 0, WO_V2_BODY ", WOdigest octets", nullptr, nullptr},
    {2, 0, WO_V2_BODY, nullptr, nullptr},
    {1, 0, WO_V1_PREFIX "WOtype int32, WOaction byte, WOchange int32, WOmodtime int32, WOislocked int32",
     nullptr, nullptr},
    {0, 0, WO_V1_PREFIX "WOtype int32, WOaction byte, WOchange int32, WOmodtime int32, WOislocked int32",
     nullptr, nullptr},
};
const DbVersionDecl kTraits[] = {
    {0, 0, "TTtraitlot int32, TTname name, TTtype int32, TTvalue blob", nullptr, nullptr},
};
// Version 1 (20) inserts TRtrigger before TRaction. Version 2 keeps that layout at 21.
const DbVersionDecl kTrigger[] = {
    {2, 21, "TRseq int32, TRname name, TRmapflag int32, TRdfile name, TRtrigger int32, TRaction text",
     nullptr, nullptr},
    {1, 20, "TRseq int32, TRname name, TRmapflag int32, TRdfile name, TRtrigger int32, TRaction text",
     nullptr, nullptr},
    {0, 0, "TRseq int32, TRname name, TRmapflag int32, TRdfile name, TRaction text", nullptr, nullptr},
};
// Shared by db.change and db.changex, which the catalogue keys the same way.
const DbVersionDecl kChange[] = {
    {0, 0, "CHchange int32, CHkey int32, CHclient name, CHuser name, CHdate int32, CHstatus byte, "
           "CHdesc text", nullptr, nullptr},
};
const DbVersionDecl kDesc[] = {
    {0, 0, "DEkey int32, DEdesc text", nullptr, nullptr},
};
// Shared by db.job and db.jobpend, which is keyed JOuser,JOjob and bounded to levels up to 11.
const DbVersionDecl kJob[] = {
    {0, 0, "JOjob name, JOuser name, JOdate int32, JOstatus byte, JOdesc text", nullptr, nullptr},
};
const DbVersionDecl kJobdesc[] = {
    {0, 0, "JDjob name, JDdesc text", nullptr, nullptr},
};
// Shared by db.fix and db.fixrev, keyed FXjob,FXchange=d and FXchange=d,FXjob. Version 1 (20)
// replaces the byte FXstat992 with the name FXstatus.
const DbVersionDecl kFix[] = {
    {1, 20, "FXjob name, FXchange int32, FXdate int32, FXstatus name, FXclient name, FXuser name",
     nullptr, nullptr},
    {0, 0, "FXjob name, FXchange int32, FXdate int32, FXstat992 byte, FXclient name, FXuser name",
     nullptr, nullptr},
};
// The bod tables are keyed by key and attribute.
const DbVersionDecl kBoddate[] = {{0, 0, "BDkey name, BDattr int32, BDdate int32", nullptr, nullptr}};
const DbVersionDecl kBodtext[] = {{0, 0, "BTkey name, BTattr int32, BTtext text", nullptr, nullptr}};
// The ix tables key on all three fields, so a row is unique only as a whole.
const DbVersionDecl kIxdate[] = {{0, 0, "IDdate int32, IDattr int32, IDvalue name", nullptr, nullptr}};
const DbVersionDecl kIxtext[] = {{0, 0, "ITword name, ITattr int32, ITvalue name", nullptr, nullptr}};
// Inserts PRgroup after PRseq, the one difference from version 0.
#define PR_V1 "PRseq int32, PRgroup int32, PRuser name, PRhost name, PRperm byte, PRmapflag int32, PRdfile name"
// Versions 1 to 4 share PR_V1 and differ only in level, 19 to 22.
const DbVersionDecl kProtect[] = {
    {4, 22, PR_V1, nullptr, nullptr}, {3, 21, PR_V1, nullptr, nullptr},
    {2, 20, PR_V1, nullptr, nullptr}, {1, 19, PR_V1, nullptr, nullptr},
    {0, 0, "PRseq int32, PRuser name, PRhost name, PRperm byte, PRmapflag int32, PRdfile name",
     nullptr, nullptr},
};
const DbVersionDecl kMessage[] = {{0, 0, "MSlang name, MSid int32, MSmsg name", nullptr, nullptr}};
// Version 1 (21) appends MOclient, MOhost and MOApp. db.monitor is the one table the catalogue
// marks not journalled, so it is the only table a lock set taken aside may write.
const DbVersionDecl kMonitor[] = {
    {1, 21, "MOid int32, MOuser name, MOfunc text, MOargs text, MOstart int32, MOrunstate int32, "
            "MOclient name, MOhost text, MOApp text", nullptr, nullptr},
    {0, 0, "MOid int32, MOuser name, MOfunc text, MOargs text, MOstart int32, MOrunstate int32",
     nullptr, nullptr},
};

}  // namespace

// name, key list, versions, count, from level, until level, not journalled,
// cache class.
const DbTableDecl kDbCatalog[] = {
    {"db.counters", "COname", kCounters, V(kCounters), 0, 0, false, 0},
    {"db.logger", "LGseq", kLogger, V(kLogger), 0, 0, false, 0},
    {"db.user", "USuser", kUser, V(kUser), 0, 0, false, 0},
    {"db.group", "GRuser,GRgroup", kGroup, V(kGroup), 0, 0, false, 0},
    {"db.depot", "DPname", kDepot, V(kDepot), 0, 0, false, 0},
    {"db.domain", "DOname", kDomain, V(kDomain), 0, 0, false, 0},
    {"db.view", "VIname,VIseq", kView, V(kView), 0, 0, false, 0},
    {"db.review", "RVuser,RVseq", kReview, V(kReview), 0, 0, false, 0},
    {"db.have", "HAcfile", kHave, V(kHave), 0, 0, false, 0},
    {"db.label", "LAname,LAfile", kLabel, V(kLabel), 0, 0, false, 0},
    {"db.integ", "INtfile,INffile,INsfrev", kInteg, V(kInteg), 0, 0, false, 0},
    {"db.integed", "INtfile,INffile,INsfrev,INefrev,INstrev,INetrev", kInteged, V(kInteged), 0, 0, false, 1},
    {"db.resolve", "RStfile,RSffile,RSsfrev", kResolve, V(kResolve), 0, 0, false, 0},
    {"db.locks", "LOdfile,LOclient", kLocks, V(kLocks), 0, 0, false, 0},
    {"db.archive", "ARafile,ARarev=d,ARdfile,ARrev=d", kArchive, V(kArchive), 0, 21, false, 0},
    {"db.archmap", "AMafile,AMdfile", kArchmap, V(kArchmap), 22, 0, false, 0},
    {"db.rev", "REdfile,RErev=d", kRev, V(kRev), 0, 0, false, 0},
    {"db.revcx", "RXchange=d,RXdfile", kRevcx, V(kRevcx), 0, 0, false, 0},
    {"db.revdx", "REdfile", kRevIndex, 4, 20, 0, false, 0},
    {"db.revhx", "REdfile", kRevIndex, 4, 0, 0, false, 0},
    {"db.revpx", "REdfile,RErev=d", kRevIndex, 4, 0, 0, false, 0},
    {"db.revsx", "REdfile,RErev=d", kRevIndex, 3, 20, 0, false, 0},
    {"db.working", "WOcfile", kWorking, V(kWorking), 0, 0, false, 0},
    {"db.traits", "TTtraitlot,TTname", kTraits, V(kTraits), 0, 0, false, 0},
    {"db.trigger", "TRseq", kTrigger, V(kTrigger), 0, 0, false, 0},
    {"db.change", "CHchange=d", kChange, V(kChange), 0, 0, false, 0},
    {"db.changex", "CHchange=d", kChange, V(kChange), 0, 0, false, 0},
    {"db.desc", "DEkey=d", kDesc, V(kDesc), 0, 0, false, 0},
    {"db.job", "JOjob", kJob, V(kJob), 0, 0, false, 0},
    {"db.jobpend", "JOuser,JOjob", kJob, V(kJob), 0, 11, false, 0},
    {"db.jobdesc", "JDjob", kJobdesc, V(kJobdesc), 0, 0, false, 0},
    {"db.fix", "FXjob,FXchange=d", kFix, V(kFix), 0, 0, false, 0},
    {"db.fixrev", "FXchange=d,FXjob", kFix, V(kFix), 0, 0, false, 0},
    {"db.boddate", "BDkey,BDattr", kBoddate, V(kBoddate), 0, 0, false, 0},
    {"db.bodtext", "BTkey,BTattr", kBodtext, V(kBodtext), 0, 0, false, 0},
    {"db.ixdate", "IDdate,IDattr,IDvalue", kIxdate, V(kIxdate), 0, 0, false, 0},
    {"db.ixtext", "ITword,ITattr,ITvalue", kIxtext, V(kIxtext), 0, 0, false, 0},
    {"db.protect", "PRseq", kProtect, V(kProtect), 0, 0, false, 0},
    {"db.message", "MSlang,MSid", kMessage, V(kMessage), 0, 0, false, 0},
    {"db.monitor", "MOid", kMonitor, V(kMonitor), 0, 0, true, 0},
};
// A row's index in kDbCatalog is its table number. DbEnv slots, lock order (DbLockSet::Acquire
// sorts by it) and commit-record entries all use it, and DbCounters assumes db.counters is at 0.
// Reordering rows changes all of these.
const int kDbCatalogCount = V(kDbCatalog);
