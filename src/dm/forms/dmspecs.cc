/*
 * Holds the built-in form types: for each one a header comment, a definition string and a row of
 * kTypes, which DmFindSpecType looks up by exact name. DmSpecMgr's constructor keeps the row it
 * finds. GetSpec decodes that row's definition, or an administrator's stored one, or
 * kDmOldClientDefinition for an old client, and uses the row's comment unless a stored comment
 * replaces it. Form triggers are looked up under the row's storage name. A definition lists its
 * fields separated by ";;", each a tag followed by ";"-separated attributes such as code:, type:,
 * len:, val: and pre:.
 */
#include "dm/forms/dmspecs.h"

#include <cstring>

namespace {

// Header of the client form, shown above the values unless a stored comment replaces it. Each line
// begins with '#', and the closing blank line separates it from the first field. It describes the
// tags of the client definition below, which never reads this text, so renaming a tag there leaves
// this text as it is.
const char kClientComment[] =
    "# A Vandrell Client Specification.\n"
    "#\n"
    "#  Client:      The client name.\n"
    "#  Update:      The date this form was last modified.\n"
    "#  Access:      The date this client was last used in any way.\n"
    "#  Owner:       The user who created this client.\n"
    "#  Host:        If set, restricts access to the named host.\n"
    "#  Description: A short description of the client (optional).\n"
    "#  Root:        The base directory of the client workspace.\n"
    "#  AltRoots:    Up to two alternate client workspace roots.\n"
    "#  Options:     Client options:\n"
    "#                      [no]allwrite [no]clobber [no]compress\n"
    "#                      [un]locked [no]modtime [no]rmdir\n"
    "#  SubmitOptions:\n"
    "#                      submitunchanged/submitunchanged+reopen\n"
    "#                      revertunchanged/revertunchanged+reopen\n"
    "#                      leaveunchanged/leaveunchanged+reopen\n"
    "#  LineEnd:     Text file line endings on client: local/unix/mac/win/share.\n"
    "#  View:        Lines to map depot files into the client workspace.\n"
    "#\n"
    "# Use 'kx help client' to see more about client views and options.\n"
    "\n";

// Label header. The label, branch and client definitions share the field codes Label/Branch/Client
// 301, Update 302, Access 303, Owner 304, Description 306, Options 309 and View 311, and the three
// closing numbers of their kTypes rows are the same.
const char kLabelComment[] =
    "# A Vandrell Label Specification.\n"
    "#\n"
    "#  Label:       The label name.\n"
    "#  Update:      The date this form was last modified.\n"
    "#  Access:      The date of the last 'labelsync' on this label.\n"
    "#  Owner:       The user who created this label.\n"
    "#  Description: A short description of the label (optional).\n"
    "#  Options:     Label update options: locked or unlocked.\n"
    "#  Revision:    Optional revision specification to make an automatic label.\n"
    "#  View:        Lines to select depot files for the label.\n"
    "#\n"
    "# Use 'kx help label' to see more about label views.\n"
    "\n";

// Branch header. The branch Options value is limited by its val: list to unlocked or locked, as
// the label's is.
const char kBranchComment[] =
    "# A Vandrell Branch Specification.\n"
    "#\n"
    "#  Branch:      The branch name.\n"
    "#  Update:      The date this form was last modified.\n"
    "#  Access:      The date of the last 'integrate' using this branch.\n"
    "#  Owner:       The user who created this branch.\n"
    "#  Description: A short description of the branch (optional).\n"
    "#  Options:     Branch update options: locked or unlocked.\n"
    "#  View:        Lines to map source depot files to target depot files.\n"
    "#\n"
    "# Use 'kx help branch' to see more about branch views.\n"
    "\n";

// Header of both the change and changex forms, whose kTypes rows share it. The change layout
// carries a JobStatus select (code 207) and a Jobs word list (208). The changex layout has no
// JobStatus, and its Jobs field uses code 209 with two words per line.
const char kChangeComment[] =
    "# A Vandrell Change Specification.\n"
    "#\n"
    "#  Change:      The change number. 'new' on a new changelist.\n"
    "#  Date:        The date this form was last modified.\n"
    "#  Client:      The client on which the changelist was created.\n"
    "#  User:        The user who created the changelist.\n"
    "#  Status:      Either 'pending' or 'submitted'.\n"
    "#  Description: Comments about the changelist.  Required.\n"
    "#  Jobs:        What opened jobs are to be closed by this changelist.\n"
    "#  Files:       What opened files from the default changelist are to be added\n"
    "#               to this changelist.\n"
    "\n";

// Depot header. In the depot definition Type and Map are required (rq) along with Depot itself,
// and Suffix (258) is listed before Map (257).
const char kDepotComment[] =
    "# A Vandrell Depot Specification.\n"
    "#\n"
    "#  Depot:       The name of the depot.\n"
    "#  Owner:       The user who created this depot.\n"
    "#  Date:        The date this form was last modified.\n"
    "#  Description: A short description of the depot (optional).\n"
    "#  Type:        'local', 'remote' or 'spec'.\n"
    "#  Address:     For remote depots, the server address of the remote depot.\n"
    "#  Suffix:      For spec depots, the file suffix of stored forms.\n"
    "#  Map:         Path translation information, such as depot-name/...\n"
    "#\n"
    "# Use 'kx help depot' to see more about depots.\n"
    "\n";

// User header. The user definition marks Access read-only (ro), matching this text, and makes
// Email and FullName required.
const char kUserComment[] =
    "# A Vandrell User Specification.\n"
    "#\n"
    "#  User:        The user's user name.\n"
    "#  Email:       The user's email address; for email review.\n"
    "#  Update:      The date this form was last modified.\n"
    "#  Access:      The date this user was last active.  Read only.\n"
    "#  FullName:    The user's real name.\n"
    "#  JobView:     Selects jobs for inclusion during changelist creation.\n"
    "#  Password:    If set, user must have matching KXPASSWD on client.\n"
    "#  Reviews:     Listing of depot files to be reviewed by user.\n"
    "\n";

// Group header. In the definition the four limits are single words (type:word), and Subgroups and
// Users are word lists with opt:default. The fields follow the same order here as in the
// definition, while their codes run 402, 403, 407, 406.
const char kGroupComment[] =
    "# A Vandrell Group Specification.\n"
    "#\n"
    "#  Group:       The name of the group.\n"
    "#  MaxResults:  Limits the rows (unless 'unlimited' or blank) any one\n"
    "#               operation can return to the client.\n"
    "#  MaxScanRows: Limits the rows (unless 'unlimited' or blank) any one\n"
    "#               operation can scan from any one database table.\n"
    "#  MaxLockTime: Limits the time (in milliseconds, unless 'unlimited' or\n"
    "#               blank) any one operation can lock any database table.\n"
    "#  Timeout:     A time (in seconds, unless 'unlimited' or blank) which\n"
    "#               determines how long a login ticket remains valid.\n"
    "#  Subgroups:   Other groups automatically included in this group.\n"
    "#  Users:       The users in the group.  One per line.\n"
    "\n";

// Job header. Codes 101 to 105 are the field codes by which JobMgr keys each job's stored rows and
// reads its summary, so changing a code in the built-in template changes where that field is kept.
// ApplyPresets works from the pre: values: a new job gets Status "open". User, Date and
// Description are skipped because their presets begin with '$', and Date is also read-only.
const char kJobComment[] =
    "# A Vandrell Job Specification.\n"
    "#\n"
    "#  Job:         The job name.  'new' generates a sequenced job number.\n"
    "#  Status:      Either 'open', 'closed', or 'suspended'. Can be changed.\n"
    "#  User:        The user who created the job. Can be changed.\n"
    "#  Date:        The date this form was last modified.\n"
    "#  Description: Comments about the job.  Required.\n"
    "\n";

// Header shared by the spec and specw forms. The specw layout adds the Required and Readonly word
// lists (codes 357 and 358) between Fields and Words.
const char kSpecComment[] =
    "# A Vandrell Job Spec Specification.\n"
    "#\n"
    "#  Fields:      A list of the fields maintained for each job, one\n"
    "#               line per field: code name type length option.\n"
    "#  Words:       Word counts of word fields: name count.\n"
    "#  Formats:     Layout hints: name order format.\n"
    "#  Values:      Allowed values of select fields: name value/value/...\n"
    "#  Presets:     Default values: name value.\n"
    "#  Comments:    The header comment of every form of this type.\n"
    "\n";

// Protections header. The Protections tag in the definition is the tag_ that ProtectMgr reads and
// writes, and words:5 matches the five words its LineToRow takes.
const char kProtectComment[] =
    "# Vandrell Protections Specification.\n"
    "#\n"
    "#  Each line gives: mode user|group name host path\n"
    "#  A path that begins with '-' takes the right away again.\n"
    "\n";

// The example's %changelist% is written as the command takes it: a
// doubled %% would reach the command as a literal percent sign.
const char kTriggerComment[] =
    "# Vandrell Submit and Form Validating Trigger Specifications.\n"
    "#\n"
    "#  Triggers:    a list of triggers; one per line, each with four elements:\n"
    "#     name      the trigger's name; lines that repeat the name and type\n"
    "#               add paths to the same trigger\n"
    "#     type      when it runs:\n"
    "#        change-submit   a submit, before any file is sent\n"
    "#        change-content  a submit, after the files arrived, before commit\n"
    "#        change-commit   a submit, after the changelist was committed\n"
    "#        form-in         a form was received (it may rewrite the form)\n"
    "#        form-out        a form was made (it may rewrite the form)\n"
    "#        form-save       a form was read, before it is saved\n"
    "#        form-delete     a form is about to be deleted\n"
    "#        form-commit     a form was saved or deleted\n"
    "#        auth-check      a password is to be checked\n"
    "#        auth-set        a password is to be set\n"
    "#     path      change triggers: the depot files that fire it (a path\n"
    "#               that begins with '-' takes files out again); form\n"
    "#               triggers: the form type (client, job, ...); auth\n"
    "#               triggers: auth\n"
    "#     command   the command to run, in double quotes when it holds\n"
    "#               blanks; %variable% stands for a value (changelist,\n"
    "#               user, client, formfile, formname, ...; 'kx help\n"
    "#               triggers' lists them); it fails the operation by\n"
    "#               exiting non-zero, its output then being the error\n"
    "#\n"
    "#  For example:\n"
    "#     example change-submit //depot/... \"runcommand %changelist%\"\n"
    "\n";

// Type map header. TypeMap's words:2 matches the file type and path that DmTypeMapMgr::LineToRow
// reads, and the tag is its tag_. The triggers definition likewise has words:4 for name, type,
// path and command.
const char kTypeMapComment[] =
    "# Vandrell File Type Mapping Specifications.\n"
    "#\n"
    "#  TypeMap:     a list of filetype mappings; one per line, each giving:\n"
    "#               filetype path-pattern\n"
    "\n";

// Each row holds a type name, a storage name, a definition, a header comment and three numbers.
// The storage name differs from the type name only for changex (stored as change) and specw
// (stored as spec), so triggers looked up for change or spec serve those layouts too. Every name
// here is distinct. Every type name a manager's constructor passes must appear here, because
// DmSpecMgr keeps the lookup result without checking it.
const DmSpecType kTypes[] = {
    {"branch", "branch",
     "Branch;code:301;rq;ro;fmt:L;len:32;;Update;code:302;type:date;ro;fmt:L;len:20;;Access;code:303;"
     "type:date;ro;fmt:L;len:20;;Owner;code:304;fmt:R;len:32;;Description;code:306;type:text;len:128;;"
     "Options;code:309;type:line;len:32;val:unlocked/locked;;View;code:311;type:wlist;words:2;len:64;;",
     kBranchComment, 301, 349, 312},
    {"change", "change",
     "Change;code:201;rq;ro;fmt:L;seq:1;len:10;;Date;code:202;type:date;ro;fmt:R;seq:3;len:20;;Client;"
     "code:203;ro;fmt:L;seq:2;len:32;;User;code:204;ro;fmt:L;seq:4;len:32;;Status;code:205;ro;fmt:R;"
     "seq:5;len:10;;Description;code:206;type:text;rq;seq:6;;JobStatus;code:207;fmt:I;type:select;"
     "seq:8;;Jobs;code:208;type:wlist;seq:7;len:32;;Files;code:210;type:llist;len:64;;",
     kChangeComment, 201, 249, 210},
    {"changex", "change",
     "Change;code:201;rq;ro;fmt:L;seq:1;len:10;;Date;code:202;type:date;ro;fmt:R;seq:3;len:20;;Client;"
     "code:203;ro;fmt:L;seq:2;len:32;;User;code:204;ro;fmt:L;seq:4;len:32;;Status;code:205;ro;fmt:R;"
     "seq:5;len:10;;Description;code:206;type:text;rq;;Jobs;code:209;type:wlist;words:2;len:32;;"
     "Files;code:210;type:llist;len:64;;",
     kChangeComment, 201, 249, 210},
    {"client", "client",
     "Client;code:301;rq;ro;seq:1;len:32;;Update;code:302;type:date;ro;seq:2;fmt:L;len:20;;Access;"
     "code:303;type:date;ro;seq:4;fmt:L;len:20;;Owner;code:304;seq:3;fmt:R;len:32;;Host;code:305;"
     "seq:5;fmt:R;len:32;;Description;code:306;type:text;len:128;;Root;code:307;rq;type:line;len:64;;"
     "AltRoots;code:308;type:llist;len:64;;Options;code:309;type:line;len:64;val:noallwrite/allwrite,"
     "noclobber/clobber,nocompress/compress,unlocked/locked,nomodtime/modtime,normdir/rmdir;;"
     "SubmitOptions;code:313;type:select;fmt:L;len:25;val:submitunchanged/submitunchanged+reopen/"
     "revertunchanged/revertunchanged+reopen/leaveunchanged/leaveunchanged+reopen;;LineEnd;code:310;"
     "type:select;fmt:L;len:12;val:local/unix/mac/win/share;;View;code:311;type:wlist;words:2;len:64;;",
     kClientComment, 301, 349, 312},
    {"depot", "depot",
     "Depot;code:251;rq;ro;len:32;;Owner;code:252;len:32;;Date;code:253;type:date;ro;len:20;;"
     "Description;code:254;type:text;len:128;;Type;code:255;rq;len:10;;Address;code:256;len:64;;"
     "Suffix;code:258;len:64;;Map;code:257;rq;len:64;;",
     kDepotComment, 251, 299, 257},
    {"group", "group",
     "Group;code:401;rq;ro;len:32;;MaxResults;code:402;type:word;len:12;;MaxScanRows;code:403;"
     "type:word;len:12;;MaxLockTime;code:407;type:word;len:12;;Timeout;code:406;type:word;len:12;;"
     "Subgroups;code:404;type:wlist;len:32;opt:default;;Users;code:405;type:wlist;len:32;opt:default;;",
     kGroupComment, 401, 449, 406},
    {"job", "job",
     "Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;pre:open;val:open/suspended/"
     "closed;;User;code:103;rq;len:32;pre:$user;;Date;code:104;type:date;ro;len:20;pre:$now;;"
     "Description;code:105;type:text;rq;pre:$blank;;",
     kJobComment, 101, 199, 101},
    {"label", "label",
     "Label;code:301;rq;ro;fmt:L;len:32;;Update;code:302;type:date;ro;fmt:L;len:20;;Access;code:303;"
     "type:date;ro;fmt:L;len:20;;Owner;code:304;fmt:R;len:32;;Description;code:306;type:text;len:128;;"
     "Options;code:309;type:line;len:64;val:unlocked/locked;;Revision;code:312;type:word;words:1;"
     "len:64;;View;code:311;type:wlist;len:64;;",
     kLabelComment, 301, 349, 312},
    {"protect", "protect", "Protections;code:501;type:wlist;words:5;opt:default;len:64;;",
     kProtectComment, 501, 549, 501},
    {"spec", "spec",
     "Fields;code:351;type:wlist;words:5;rq;;Words;code:352;type:wlist;words:2;;Formats;code:353;"
     "type:wlist;words:3;;Values;code:354;type:wlist;words:2;;Presets;code:355;type:wlist;words:2;;"
     "Comments;code:356;type:text;;",
     kSpecComment, 351, 399, 359},
    {"specw", "spec",
     "Fields;code:351;type:wlist;words:5;rq;;Required;code:357;type:wlist;;Readonly;code:358;"
     "type:wlist;;Words;code:352;type:wlist;words:2;;Formats;code:353;type:wlist;words:3;;Values;"
     "code:354;type:wlist;words:2;;Presets;code:355;type:wlist;words:2;;Comments;code:356;type:text;;",
     kSpecComment, 351, 399, 359},
    {"triggers", "triggers", "Triggers;code:551;type:wlist;words:4;len:64;opt:default;",
     kTriggerComment, 551, 599, 551},
    {"typemap", "typemap", "TypeMap;code:601;type:wlist;words:2;len:64;opt:default;",
     kTypeMapComment, 601, 649, 601},
    {"user", "user",
     "User;code:651;rq;ro;seq:1;len:32;;Email;code:652;fmt:R;rq;seq:3;len:32;;Update;code:653;fmt:L;"
     "type:date;ro;seq:2;len:20;;Access;code:654;fmt:L;type:date;ro;len:20;;FullName;code:655;fmt:R;"
     "type:line;rq;len:32;;JobView;code:656;type:line;len:64;;Password;code:657;len:32;;Reviews;"
     "code:658;type:wlist;len:64;;",
     kUserComment, 651, 699, 658},
};

}  // namespace

// The client layout GetSpec uses for a client whose protocol is below kDmOldClientProtocol; for
// such a client no stored definition is read. Compared with the current client definition, it has
// no SubmitOptions field and no seq: or fmt: attributes, and its AltRoots is text rather than a
// line list.
const char* const kDmOldClientDefinition =
    "Client;code:301;rq;ro;len:32;;Update;code:302;type:date;ro;len:20;;Access;code:303;type:date;ro;"
    "len:20;;Owner;code:304;len:32;;Host;code:305;len:32;;Description;code:306;type:text;len:128;;"
    "Root;code:307;rq;type:line;len:64;;AltRoots;code:308;type:text;len:64;;Options;code:309;"
    "type:line;len:64;val:noallwrite/allwrite,noclobber/clobber,nocompress/compress,unlocked/locked,"
    "nomodtime/modtime,normdir/rmdir;;LineEnd;code:310;type:select;len:12;val:local/unix/mac/win/"
    "share;;View;code:311;type:wlist;words:2;len:64;;";

// Linear search with a case-sensitive strcmp, so "Client" finds nothing. Returns null for any name
// not in kTypes.
const DmSpecType* DmFindSpecType(const char* name) {
  for (const DmSpecType& t : kTypes)
    if (std::strcmp(t.name, name) == 0) return &t;
  return nullptr;
}
