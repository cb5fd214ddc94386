// The help table: one entry per "user-" command of the command table, in
// alphabetical order.  Texts are indented by four spaces when printed; flag
// lines begin with two spaces and the flag.
#include "server/cmdhelp.h"

namespace {

// Each command entry holds a name without "user-", a one-line summary, and a text whose flag lines
// start with two spaces. Alias entries have an empty summary and text and name their command in
// the last field; each alias points to an entry whose own last field is null. About prints the
// target's summary and text under the alias's name. The all-null entry at the end is the end
// marker that FindHelpDef and List scan up to.
const RhHelpDef kHelp[] = {
    {"add", "open new files for adding to the depot",
     "Opens files of the workspace that the depot does not have yet, so that\n"
     "the next submit adds them.  The file type is sensed from the contents\n"
     "(text or binary) unless -t gives one; the type map applies first.\n"
     "Directories, devices and pipes are not opened, nor are names the depot\n"
     "could not store: a non-printable character or a backslash in them, or\n"
     "a path or file name too long for its archive.\n"
     "  -c N     open in pending changelist N (default: the default changelist)\n"
     "  -f       allow names with wildcard characters: the depot keeps @ # % *\n"
     "           as %40 %23 %25 %2A, the workspace file keeps its own name\n"
     "  -n       preview: say what would be opened, open nothing (the files\n"
     "           are still looked at)\n"
     "  -t type  open with this file type (text, binary, ktext, ...)\n",
     nullptr},
    {"admin", "administrator's operations on a running server",
     "Runs an administrator's operation, named by the first argument, on\n"
     "the running server.  Needs super rights.\n",
     nullptr},
    {"annotate", "print a file with the revision that last changed each line",
     "Prints each line of the named file revisions, each preceded by the\n"
     "revision (or changelist) in which it last changed.\n"
     "  -a       show every line of every revision, with the range it lived in\n"
     "  -c       show changelist numbers instead of revision numbers\n"
     "  -d flags diff flags for comparing revisions (b, w, l)\n"
     "  -i       follow the file back through branches it was copied from\n"
     "  -q       no header line per file\n",
     nullptr},
    {"attrib", "set or clear attributes of opened files",
     "Sets (or with no value clears) a named attribute on opened files; it\n"
     "is submitted with them.\n"
     "  -e       the value is given in hexadecimal\n"
     "  -f       set the attribute on submitted revisions too\n"
     "  -n name  the attribute's name\n"
     "  -p       the attribute propagates to later revisions\n"
     "  -v value the value (none clears the attribute)\n",
     nullptr},
    {"attribute", "", "", "attrib"},
    {"branch", "create, change or delete a branch specification",
     "Edits the branch specification named by the argument in a form: its\n"
     "owner, options and view (pairs of source and target paths).  The view\n"
     "is what integrate -b uses: each line a source path and a target\n"
     "path, such as //depot/main/... //depot/dev/...  ('kx help views').\n"
     "Showing the form needs list rights; making, changing or deleting\n"
     "a branch needs open rights, and only its owner changes or deletes one\n"
     "that has an owner: -f overrides that, for a user with admin rights.\n"
     "  -d       delete the branch specification\n"
     "  -f       allow changing or deleting one you do not own (admin rights)\n"
     "  -i       read the form from standard input\n"
     "  -o       print the form to standard output, change nothing\n",
     nullptr},
    {"branches", "list branch specifications",
     "Lists the branch specifications, one line each.\n"
     "  -m N     at most N of them\n"
     "  -u user  only those owned by this user\n",
     nullptr},
    {"change", "create, change or delete a pending changelist",
     "Edits a changelist in a form: its description, its jobs and the\n"
     "opened files it holds.  Without an argument a new changelist is made\n"
     "from the default changelist's files.  Showing the form needs list\n"
     "rights; making, changing or deleting a changelist needs open rights,\n"
     "and only its user changes or deletes it without -f.\n"
     "  -d       delete the (empty, pending) changelist\n"
     "  -f       allow changing a submitted changelist's description, or one\n"
     "           you do not own (admin rights)\n"
     "  -i       read the form from standard input\n"
     "  -o       print the form to standard output, change nothing\n"
     "  -s       the form's Jobs field lists jobs with their new status\n",
     nullptr},
    {"changelist", "", "", "change"},
    {"changelists", "", "", "changes"},
    {"changes", "list changelists",
     "Lists changelists, newest first, one line each: number, date, user,\n"
     "workspace and the start of the description.  File arguments limit the\n"
     "list to changelists that changed those files.\n"
     "  -c client  only changelists of this workspace\n"
     "  -i       include changelists that changed files integrated into them\n"
     "  -l       the whole description instead of its start\n"
     "  -L       the description up to 250 characters\n"
     "  -m N     at most N changelists\n"
     "  -s status  only pending, submitted or shelved ones\n"
     "  -t       the time as well as the date\n"
     "  -u user  only changelists of this user\n",
     nullptr},
    {"client", "create, change or delete a client workspace",
     "Edits the workspace named by the argument (default: $KXCLIENT) in a\n"
     "form: its root directory on your machine, options, and the view that\n"
     "maps depot paths to paths under the root.\n"
     "\n"
     "View: lines of a depot path and a workspace path, for example\n"
     "//depot/main/... //alice-ws/main/...  ('kx help views').\n"
     "Options: allwrite (files are writable without being opened),\n"
     "clobber (sync may overwrite writable files), compress (compress\n"
     "traffic), locked (only the owner may use or change the workspace),\n"
     "modtime (files get the time of their revision), rmdir (sync removes\n"
     "emptied directories); each also as noallwrite, noclobber, ...\n"
     "SubmitOptions: what submit does with unchanged files.\n"
     "LineEnd: line endings of text files: local, unix, mac, win, share.\n"
     "\n"
     "Showing the form needs list rights; making, changing or deleting\n"
     "a workspace needs open rights, and only its owner changes or deletes one\n"
     "that has an owner: -f overrides that, for a user with admin rights.\n"
     "\n"
     "  -d       delete the workspace (nothing opened in it)\n"
     "  -f       allow changing or deleting one you do not own (admin rights)\n"
     "  -i       read the form from standard input\n"
     "  -o       print the form to standard output, change nothing\n"
     "  -t name  take the view and options from this workspace\n",
     nullptr},
    {"clients", "list client workspaces",
     "Lists the workspaces, one line each: name, date, root, description.\n"
     "  -m N     at most N of them\n"
     "  -u user  only those owned by this user\n",
     nullptr},
    {"counter", "print, set or delete a counter",
     "With a name, prints the counter's value; with a name and a value, sets\n"
     "it.  A value is a whole number from -2147483648 to 2147483647.\n"
     "Reading needs list rights, setting or deleting review rights.  The\n"
     "counters the server keeps for itself (change, job, journal, monitor,\n"
     "security, traits, unicode, upgrade) are set only with -f, which needs\n"
     "super rights, as does deleting one of them or changing\n"
     "triggertimeout; change, job, journal, unicode and upgrade are never\n"
     "deleted.\n"
     "  -d       delete the counter\n"
     "  -f       allow setting the server's own counters (super rights)\n",
     nullptr},
    {"counters", "list the counters and their values",
     "Lists every counter with its value, one line each.\n",
     nullptr},
    {"delete", "open files for deleting from the depot",
     "Opens workspace files for deletion.  The local copies stay as they are\n"
     "until the submit, which deletes the files in the depot and removes them\n"
     "from the workspace; revert restores them.  A file whose delete has\n"
     "fallen behind a newer revision is brought to it by sync before it can\n"
     "be submitted.\n"
     "  -c N     open in pending changelist N\n"
     "  -f       allow names with wildcard characters\n"
     "  -n       preview: say what would be opened, open nothing\n"
     "  -t type  (accepted for symmetry with add and edit)\n",
     nullptr},
    {"depot", "create, change or delete a depot",
     "Edits the depot named by the argument in a form: its type, where its\n"
     "archives live and its mapping.  Needs super rights (list rights to\n"
     "show the form).\n"
     "  -d       delete the depot (it must hold no files)\n"
     "  -i       read the form from standard input\n"
     "  -o       print the form to standard output, change nothing\n",
     nullptr},
    {"depots", "list the depots",
     "Lists every depot, one line each: name, date, type, map, description.\n",
     nullptr},
    {"describe", "describe a changelist: description, files and diffs",
     "Prints each named changelist: who made it and when, its description,\n"
     "the files it changed and, for submitted text files, their diffs.\n"
     "  -s       the files only, no diffs\n"
     "  -d flags diff flags (c context, u unified, n RCS, s summary; b, w, l)\n",
     nullptr},
    {"diff", "compare workspace files with the depot",
     "Compares workspace files (by default the opened ones) with the\n"
     "revisions they were opened from, or with the revisions named.\n"
     "  -d flags diff flags (c context, u unified, n RCS, s summary; b, w, l)\n"
     "  -f       compare every named file, opened or not\n"
     "  -m N     at most N files\n"
     "  -s x     only list files: a opened and different, d deleted locally,\n"
     "           e not opened but changed, r opened and unchanged\n"
     "  -t       show the differences of binary files too (without it a\n"
     "           changed binary file only says \"binary files differ\")\n",
     nullptr},
    {"diff2", "compare two depot file revisions",
     "Compares two depot files or revisions (or, with -b, the source and\n"
     "target of each file of a branch view).\n"
     "  -b name  compare the files of this branch specification\n"
     "  -d flags diff flags (c context, u unified, n RCS, s summary; b, w, l)\n"
     "  -q       only say whether they differ\n"
     "  -t       compare binary files too\n"
     "  -u       unified output with a header fit for patch\n",
     nullptr},
    {"dirs", "list depot directories",
     "Lists the directories that match the arguments (such as //depot/*).\n"
     "  -C       only directories that the current workspace maps\n"
     "  -D       include directories holding only deleted files\n"
     "  -H       only directories the current workspace has files of\n",
     nullptr},
    {"du", "sum the sizes of depot files",
     "Prints the size of each file revision that matches, or with -s the\n"
     "count and total size per argument.\n"
     "  -a       all revisions, not only the head ones\n"
     "  -s       one line per argument: file count and total size\n"
     "  -q       no errors for arguments that match nothing\n"
     "  -o x     output option\n",
     nullptr},
    {"edit", "open files for editing",
     "Opens workspace files for editing: they become writable and the next\n"
     "submit sends the new contents as new revisions.\n"
     "  -c N     open in pending changelist N (default: the default changelist)\n"
     "  -f       allow names with wildcard characters\n"
     "  -n       preview: say what would be opened, open nothing\n"
     "  -t type  change the file type with the next revision\n",
     nullptr},
    {"filelog", "list the revision history of files",
     "Prints each named file's revisions, newest first: revision, change,\n"
     "action, date, user and workspace, and the start of the description,\n"
     "with the integrations into and out of each revision.\n"
     "  -i       follow the file back through branches it was copied from\n"
     "  -l       the whole description\n"
     "  -L       the description up to 250 characters\n"
     "  -t       the time as well as the date\n"
     "  -m N     at most N revisions per file\n",
     nullptr},
    {"files", "list depot files and their head revisions",
     "Lists the depot files that match the arguments, one line each: path,\n"
     "revision, action, change and type.\n"
     "  -a       every revision, not only the head one\n"
     "  -q       no errors for arguments that match nothing\n"
     "  -o x     output option\n",
     nullptr},
    {"fix", "link jobs to a changelist",
     "Marks the named jobs as fixed by changelist -c.\n"
     "  -c N     the changelist\n"
     "  -d       remove the link instead\n"
     "  -s status  give the jobs this status (default: closed on submit)\n",
     nullptr},
    {"fixes", "list the links between jobs and changelists",
     "Lists which changelists fix which jobs.\n"
     "  -c N     only those of changelist N\n"
     "  -i       include changelists integrated into the named files\n"
     "  -j job   only those of this job\n"
     "  -m N     at most N links\n",
     nullptr},
    {"flush", "record files as synced without copying them",
     "Like sync -k: records in the server that the workspace has the\n"
     "revisions selected, without writing any local file.\n"
     "  -f       also for files the workspace already has\n"
     "  -k       (always on)\n"
     "  -n       preview: say what would change, change nothing\n",
     nullptr},
    {"fstat", "print details of files, one record per file",
     "Prints what the server knows of each file as name-value fields\n"
     "(depotFile, clientFile, headRev, haveRev, action, ...).\n"
     "  -A pattern  attributes whose names match\n"
     "  -C       only files mapped by the current workspace\n"
     "  -c N     the files as of changelist N\n"
     "  -e N     only files changed by changelist N\n"
     "  -l       the file sizes and digests\n"
     "  -m N     at most N files\n"
     "  -H       only files the workspace has\n"
     "  -O x     output options (attributes, resolve records, ...)\n"
     "  -P       client paths in depot syntax\n"
     "  -R x     restrict to files opened, resolved, unresolved, ...\n"
     "  -s       shorter output (no per-file lists)\n"
     "  -W       only files opened in the current workspace\n",
     nullptr},
    {"get", "", "", "sync"},
    {"got", "", "", "have"},
    {"group", "create, change or delete a group of users",
     "Edits the group named by the argument in a form: its members, its\n"
     "subgroups and its limits (MaxResults, MaxScanRows, MaxLockTime,\n"
     "Timeout).  Needs super rights (list rights to show the form).\n"
     "  -d       delete the group\n"
     "  -i       read the form from standard input\n"
     "  -o       print the form to standard output, change nothing\n",
     nullptr},
    {"groups", "list groups",
     "Lists the groups, or those a user (argument) belongs to.\n"
     "  -g       the argument is a group: the groups it belongs to\n"
     "  -i       include groups reached through subgroups\n"
     "  -m N     at most N groups\n"
     "  -u       the argument is a user\n",
     nullptr},
    {"have", "list the revisions the workspace has",
     "Lists the files the current workspace has, with the revision of each\n"
     "and its local path.\n",
     nullptr},
    {"help", "help on kx commands",
     "Without an argument, the commands this server runs.  With a command's\n"
     "name, what it does, its usage and its flags.  'kx help commands' lists\n"
     "every command, including those not built yet; 'kx help usage' and\n"
     "'kx help environment' are printed by kx itself.\n",
     nullptr},
    {"ichanges", "", "", "interchanges"},
    {"index", "add words to the job search index",
     "Indexes the words of standard input under the given name for job\n"
     "searches.\n"
     "  -a attr  the attribute (field code) the words belong to\n"
     "  -d       remove the words instead\n",
     nullptr},
    {"info", "print what the server knows of you and of itself",
     "Prints your user and workspace names, your host, the workspace root,\n"
     "the current directory, your address, and the server's address, root,\n"
     "date and version.  A good first command: it works without a workspace.\n",
     nullptr},
    {"integ", "", "", "integrate"},
    {"integed", "", "", "integrated"},
    {"integrate", "schedule the merge of changes from one branch into another",
     "Opens target files to receive the changes made to their source files\n"
     "since the last integration: new files are branched, deleted ones\n"
     "deleted, changed ones scheduled for resolve.  Give a source and a\n"
     "target path, or a branch specification with -b.\n"
     "  -b name  use this branch specification's view\n"
     "  -c N     open the targets in pending changelist N\n"
     "  -d       allow re-adding and deleting across a delete (-Dt -Ds -Di)\n"
     "  -D x     t: the target was deleted; s: the source was deleted;\n"
     "           i: a deleted source may be re-added\n"
     "  -f       integrate again changes already integrated\n"
     "  -h       leave the target at the revision the workspace has\n"
     "  -i       allow integrating between files with no common history\n"
     "           (the base is then the source's first revision)\n"
     "  -I       the same as -i\n"
     "  -1       count only integrations made directly between source and\n"
     "           target, not those through intermediate branches\n"
     "  -n       preview: say what would be scheduled, schedule nothing\n"
     "  -o       show the base revision chosen for each file\n"
     "  -r       reverse the branch view (target to source)\n"
     "  -s from  with -b, the source files to use\n"
     "  -t       propagate file type changes from the source\n"
     "  -v       do not copy branched files into the workspace yet\n",
     nullptr},
    {"integrated", "list the integrations recorded for files",
     "Lists the integration records of the named files: which revisions of\n"
     "which sources went into which targets, and how.\n"
     "  -b name  only those done through this branch specification\n"
     "  -r       with -b, in the reverse direction\n",
     nullptr},
    {"interchanges", "list changelists not yet integrated into a target",
     "Lists the changelists of the source that integrate would bring into\n"
     "the target.\n"
     "  -b name  use this branch specification's view\n"
     "  -n       no description\n"
     "  -l       the whole description\n"
     "  -f       the files of each changelist too\n"
     "  -s from  with -b, the source files to use\n"
     "  -r       reverse the branch view\n",
     nullptr},
    {"job", "create, change or delete a job",
     "Edits the job named by the argument (default: a new one) in a form\n"
     "whose fields come from the job specification.  Showing the form\n"
     "needs list rights; making, changing or deleting a job needs open\n"
     "rights.\n"
     "  -d       delete the job (refused while changelists fix it)\n"
     "  -f       allow changing read-only fields; with -d, delete the job's\n"
     "           fixes with it (admin rights)\n"
     "  -i       read the form from standard input\n"
     "  -o       print the form to standard output, change nothing\n",
     nullptr},
    {"jobs", "list jobs",
     "Lists the jobs, or those matching a search expression.\n"
     "  -e expr  only jobs matching this expression (for example status=open)\n"
     "  -i       include jobs fixed by changelists integrated into the named files\n"
     "  -l       the whole description\n"
     "  -m N     at most N jobs\n"
     "  -r       oldest first\n"
     "  -R       rebuild the job index (super rights)\n"
     "  -s x     output style\n",
     nullptr},
    {"jobspec", "edit the job specification",
     "Edits the form that defines the fields of every job.  Needs super\n"
     "rights (list rights to show the form).\n"
     "  -i       read the form from standard input\n"
     "  -o       print the form to standard output, change nothing\n"
     "  -d       with the argument, restore the default specification\n",
     nullptr},
    {"label", "create, change or delete a label",
     "Edits the label named by the argument in a form: its owner, options,\n"
     "and view.  Files are added to a label with labelsync (or tag).\n"
     "The view is one-sided: depot paths the label may hold, such as\n"
     "//depot/main/...  ('kx help views').  Option locked keeps the label\n"
     "from changing.\n"
     "Showing the form needs list rights; making, changing or deleting\n"
     "a label needs open rights, and only its owner changes or deletes one\n"
     "that has an owner: -f overrides that, for a user with admin rights.\n"
     "  -d       delete the label\n"
     "  -f       allow changing or deleting one you do not own or that is\n"
     "           locked (admin rights)\n"
     "  -i       read the form from standard input\n"
     "  -o       print the form to standard output, change nothing\n"
     "  -t name  take the view and options from this label\n",
     nullptr},
    {"labels", "list labels",
     "Lists the labels, one line each: name, date, description.\n"
     "  -m N     at most N of them\n"
     "  -u user  only those owned by this user\n",
     nullptr},
    {"labelsync", "make a label hold the revisions the workspace has",
     "Makes the label -l hold, for the files named (none: every file of the\n"
     "workspace view), the revisions the workspace has, or those a revision\n"
     "names (file#3, file@12); files of the label among those named that the\n"
     "workspace does not have leave it.  Only files within the label's View\n"
     "are held.  A locked label cannot change; the label must exist.  Only\n"
     "its owner changes it (anyone, when it has none), as with its form.\n"
     "  -a       add and update files, remove none\n"
     "  -d       remove the named files from the label\n"
     "  -f       change another user's label (needs admin rights)\n"
     "  -l name  the label\n"
     "  -n       preview: say what would change, change nothing\n"
     "  -s       summary: one line counting the files added, updated and\n"
     "           deleted instead of a line per file\n",
     nullptr},
    {"lock", "lock opened files against submits by others",
     "Locks opened files so that only you can submit them.\n"
     "  -c N     the files of pending changelist N\n",
     nullptr},
    {"logger", "read the log of changes kept for review tools",
     "Prints the entries of the change and job log.\n"
     "  -c N     entries after sequence number N\n"
     "  -t name  the counter that marks what a tool has read\n",
     nullptr},
    {"login", "log in with your password",
     "Asks for your password and, when it matches, gives this host a ticket\n"
     "for later commands (kept in $KXTICKETS, or ~/.kxtickets).  It lasts as\n"
     "long as the longest Timeout of your groups (12 hours when you are in\n"
     "none).  With a user name, a super user logs that user in.\n"
     "  -a       the ticket is valid from every host\n"
     "  -h host  the ticket is valid from that host\n"
     "  -p       print the ticket instead of storing it (use it as KXPASSWD)\n"
     "  -s       show the state of your ticket\n",
     nullptr},
    {"logout", "end your login",
     "Ends the ticket that login gave.  A password change ends every ticket.\n"
     "  -a       end every ticket of the user, on every host\n",
     nullptr},
    {"monitor", "show or end the commands running on the server",
     "Lists and stops the commands the server is running.  The counter\n"
     "'monitor' turns it on: 1 lists running commands, 2 idle connections\n"
     "too ('kx counter -f monitor 1').\n"
     "  show [-a -l -e]   one line per process: id, status (R running, T\n"
     "                    marked to stop, S left by a process that died:\n"
     "                    listed once, then removed),\n"
     "                    user, time, command; -a its arguments, -e the\n"
     "                    program, host and workspace, -l nothing cut\n"
     "  terminate ID      stops a command that has run over 10 seconds at\n"
     "                    its next check of the monitor\n"
     "  clear ID|all      removes records\n"
     "show without flags needs list rights; the rest super rights.\n",
     nullptr},
    {"obliterate", "remove files and their history from the depot",
     "Removes every trace of the named files: revisions, archives, labels,\n"
     "integration records.  It cannot be undone.  Without -y it only says\n"
     "what it would do.  Needs admin rights.\n"
     "  -y       do it\n",
     nullptr},
    {"open", "", "", "edit"},
    {"opened", "list opened files",
     "Lists the files opened in the current workspace (or, with -a, in\n"
     "every workspace): path, revision, action, changelist and type.\n"
     "  -a       in every workspace\n"
     "  -c N     only those in changelist N\n"
     "  -C client  only those of this workspace\n"
     "  -m N     at most N files\n",
     nullptr},
    {"passwd", "set or change your password",
     "Asks for your old password (when you have one) and a new one twice.\n"
     "At security levels 2 and 3 a password needs 8 characters and two of\n"
     "upper case, lower case and other characters.  A super user may name\n"
     "another user, whose old password is not asked for.\n"
     "  -O old   the old password\n"
     "  -P new   the new password\n",
     nullptr},
    {"password", "", "", "passwd"},
    {"print", "print depot file revisions",
     "Writes the contents of the named revisions to standard output, each\n"
     "after a header line.\n"
     "  -a       every revision, not only the head one\n"
     "  -q       no header lines\n"
     "  -o file  write to this local file instead\n",
     nullptr},
    {"protect", "edit the protections table",
     "Edits, in a form, the lines that give users and groups rights (list,\n"
     "read, open, write, admin, super) over depot paths from some hosts.  A\n"
     "new server has no lines, so everyone may do everything: the first\n"
     "edit makes you a super user.  Needs super rights once set.\n"
     "  -i       read the form from standard input\n"
     "  -o       print the form to standard output, change nothing\n",
     nullptr},
    {"protects", "list the protections that apply",
     "Lists the protection lines that apply to you (or to a user, group or\n"
     "host), optionally for the named files.\n"
     "  -a       every line (super rights)\n"
     "  -g group for this group\n"
     "  -h host  as seen from this host\n"
     "  -m       only the highest right, as one word\n"
     "  -T x     the rights of this command type\n"
     "  -u user  for this user\n",
     nullptr},
    {"refresh", "copy files from the depot again",
     "Like sync -f on the revisions the workspace already has: rewrites\n"
     "the local copies that are not opened.\n"
     "  -f       (always on)\n"
     "  -k       record only, write no file\n"
     "  -n       preview: say what would change, change nothing\n",
     nullptr},
    {"rename", "how to rename files",
     "There is no rename command: integrate the file to its new name, then\n"
     "delete the old name, and submit both in one changelist:\n"
     "    kx integrate from to\n"
     "    kx delete from\n"
     "    kx submit\n",
     nullptr},
    {"reopen", "move opened files to another changelist or file type",
     "Changes the changelist or the type of already opened files.\n"
     "  -c N     move them to pending changelist N (or 'default')\n"
     "  -t type  submit them with this file type\n",
     nullptr},
    {"reresolve", "", "", "resolve"},
    {"resolve", "merge scheduled changes into opened files",
     "For each opened file with changes scheduled by integrate (or by sync\n"
     "of a file you had opened), merges them with yours: base, theirs and\n"
     "yours.  Without -a kx asks what to do with each file: at, ay, am\n"
     "accept theirs, yours or the merge, af the merge with its conflict\n"
     "markers, e edits the merge ($KXEDITOR), ae accepts the edit, d, dt\n"
     "and dy show differences, s skips; the end of input skips.\n"
     "  -a x     accept without asking: -am merge when there are no conflicts,\n"
     "           -af merge even with conflicts, -as only safe cases,\n"
     "           -at theirs, -ay yours\n"
     "  -b       (accepted; kept for older scripts)\n"
     "  -d flags diff flags for the merge (b, w, l)\n"
     "  -f       resolve again files already resolved\n"
     "  -n       preview: list the files to resolve\n"
     "  -o       show the base file used\n"
     "  -t       merge binary files as text\n"
     "  -v       mark every change in the merge result, not only conflicts\n",
     nullptr},
    {"resolved", "list files resolved but not submitted",
     "Lists the opened files already resolved, with how.\n"
     "  -o       show the base file used\n",
     nullptr},
    {"revert", "discard changes to opened files",
     "Gives up opened files: edits are thrown away (the revision you had is\n"
     "copied back), added files are no longer opened (the local copy is\n"
     "kept), deleted files come back.\n"
     "  -a       only files that were not changed\n"
     "  -k       keep the local files as they are\n"
     "  -n       preview: say what would be reverted, revert nothing\n"
     "  -c N     only files in changelist N\n",
     nullptr},
    {"review", "list changelists for a review tool",
     "Lists the changelists a review tool has not read yet.\n"
     "  -c N     from changelist N\n"
     "  -t name  the counter that marks what the tool has read\n",
     nullptr},
    {"reviews", "list the users who review files",
     "Lists the users whose Reviews field matches the named files (or the\n"
     "files of changelist -c).\n"
     "  -c N     the files of changelist N\n",
     nullptr},
    {"search", "list jobs that hold a word",
     "Lists the jobs whose indexed words include the arguments.\n",
     nullptr},
    {"sizes", "print the sizes of depot files",
     "Prints the size of each file revision that matches.\n"
     "  -a       every revision, not only the head one\n"
     "  -s       one line per argument: file count and total size\n"
     "  -q       no errors for arguments that match nothing\n"
     "  -o x     output option\n",
     nullptr},
    {"snap", "copy archives shared with other files",
     "Gives the named files archives of their own where they share another\n"
     "file's (after a branch).\n"
     "  -n       preview: say what would be copied, copy nothing\n",
     nullptr},
    {"spec", "", "", "jobspec"},
    {"submit", "send a changelist's opened files to the depot",
     "Sends the files opened in the default changelist (or in changelist -c)\n"
     "to the depot as new revisions under one new changelist number.  You\n"
     "describe the change in a form (-d gives the description instead).\n"
     "Every file must be resolved and at its head revision first.\n"
     "  -c N     submit pending changelist N\n"
     "  -d text  the description, without a form\n"
     "  -f x     what to do with unchanged files: submitunchanged,\n"
     "           revertunchanged, leaveunchanged (and +reopen)\n"
     "  -i       read the changelist form from standard input\n"
     "  -r       reopen the files after submitting\n"
     "  -s       the form's Jobs field lists jobs with their new status\n"
     "  -t       sense each file's type again from what is submitted: text\n"
     "           holding a NUL byte in its first 64 KB becomes binary, binary\n"
     "           without one text (modifiers stay)\n",
     nullptr},
    {"sync", "bring workspace files up to date with the depot",
     "Copies into the workspace the revisions the arguments select (by\n"
     "default the head revision of every file in the client view): adds\n"
     "files the workspace lacks, updates those that changed, deletes those\n"
     "deleted in the depot or gone from the view.  Opened files are left\n"
     "alone; one opened behind a newer selected revision is moved to it:\n"
     "an edit gets the newer revisions scheduled for resolve, a delete then\n"
     "deletes the newer revision.  Arguments may carry a revision: file#3,\n"
     "file@12, ...@label.\n"
     "  -f       copy files again even when the workspace has them\n"
     "  -k       record the revisions as synced, write no local file\n"
     "  -n       preview: say what would change, change nothing\n",
     nullptr},
    {"tag", "tag file revisions with a label",
     "Adds to the label -l the revisions named (the head revision when a\n"
     "file has none), creating the label when it does not exist.  Other\n"
     "files of the label stay.  Depot paths need no workspace.  Only files\n"
     "within the label's View are tagged; a locked label cannot change,\n"
     "and only its owner changes it (anyone, when it has none).\n"
     "  -a       add only: files the label holds keep their revision\n"
     "  -d       remove the named files from the label\n"
     "  -f       change another user's label (needs admin rights)\n"
     "  -l name  the label\n"
     "  -n       preview: say what would change, change nothing\n"
     "  -s       summary: one line counting the files added, updated and\n"
     "           deleted instead of a line per file\n",
     nullptr},
    {"tickets", "list your login tickets",
     "Lists the tickets kx keeps (the file $KXTICKETS, or ~/.kxtickets):\n"
     "server, user and ticket, one per line.  The server is not asked.\n",
     nullptr},
    {"trait", "", "", "attrib"},
    {"triggers", "edit the triggers table",
     "Edits, in a form, the commands the server runs at a submit, for forms\n"
     "and for passwords.  Needs super rights.  Each line of the form names\n"
     "a trigger, its type, a path and a command.  A trigger that exits\n"
     "non-zero refuses the operation and its output is the error shown;\n"
     "the commit types run after the fact and only report.\n"
     "Types:\n"
     "  change-submit   submit, before any file is sent (path: depot files)\n"
     "  change-content  submit, after the files arrived, before the commit\n"
     "  change-commit   submit, after the changelist was committed\n"
     "  form-in         a form received, before it is read (path: the form\n"
     "                  type, such as client or job); may rewrite the form\n"
     "  form-out        a form made, before it is shown; may rewrite it\n"
     "  form-save       a form read, before it is saved\n"
     "  form-delete     a form about to be deleted\n"
     "  form-commit     a form saved or deleted (a job whose status a\n"
     "                  submit or fix changed fires form-save and\n"
     "                  form-commit after the change, which they cannot undo)\n"
     "  auth-check      a password to check (path: auth; the password on\n"
     "                  standard input)\n"
     "  auth-set        a password to set (the old and new on standard input)\n"
     "Variables, written %name% in the command (%% gives one %):\n"
     "  every trigger   user client clientip clienthost serverip serverhost\n"
     "                  serverport serverroot\n"
     "  change types    changelist, change (both the changelist's number)\n"
     "  form types      formfile (a file holding the form), formtype,\n"
     "                  formname; form-commit also action (save or delete)\n"
     "  -i       read the form from standard input\n"
     "  -o       print the form to standard output, change nothing\n",
     nullptr},
    {"typemap", "edit the file type map",
     "Edits, in a form, the table that gives file types to new files by\n"
     "their path (for example binary+F for //....zip).  Needs super rights\n"
     "(list rights to show the form).\n"
     "  -i       read the form from standard input\n"
     "  -o       print the form to standard output, change nothing\n",
     nullptr},
    {"unlock", "release locks on opened files",
     "Releases the locks that lock set.\n"
     "  -c N     the files of pending changelist N\n"
     "  -f       release another user's lock (admin rights)\n",
     nullptr},
    {"user", "create, change or delete a user",
     "Edits your user record (or the named user's) in a form: email, full\n"
     "name, job view, reviews, password.  Only you change or delete your\n"
     "record, unless a super user gives -f.\n"
     "  -d       delete the user\n"
     "  -f       allow changing or deleting another user (super rights)\n"
     "  -i       read the form from standard input\n"
     "  -o       print the form to standard output, change nothing\n",
     nullptr},
    {"users", "list users",
     "Lists the users, one line each: name, email, full name, last access.\n"
     "  -m N     at most N of them\n",
     nullptr},
    {"verify", "check that archives hold what the server recorded",
     "Recomputes the digest of each named file revision from its archive and\n"
     "compares it with the recorded one.  Needs admin rights.\n"
     "  -m N     at most N revisions\n"
     "  -q       report only failures\n"
     "  -u       record the digest of revisions that lack one\n"
     "  -v       recompute and record every digest\n",
     nullptr},
    {"where", "show how files map between depot, workspace and disk",
     "Prints for each argument its depot path, its path in the workspace\n"
     "syntax and its local path.\n"
     "  -T x     (accepted for tagged output scripts)\n",
     nullptr},
    {"workspace", "", "", "client"},
    {"workspaces", "", "", "clients"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Topics that are not commands.
const RhHelpDef kTopics[] = {
    {"filetypes", "the types of files and their modifiers",
     "Every file revision has a type: a base type and optional modifiers,\n"
     "written base+modifiers (for example text+k, binary+F, +x).\n"
     "\n"
     "Base types:\n"
     "  text       text; line endings follow the workspace's LineEnd\n"
     "  binary     bytes kept as they are\n"
     "  symlink    a symbolic link (its target is the content)\n"
     "  unicode    text in UTF-8\n"
     "  resource, apple   Macintosh files\n"
     "\n"
     "Modifiers:\n"
     "  +x   executable          +w   always writable\n"
     "  +k   expand keywords     +ko  only $Id$ and $Header$\n"
     "  +l   only one user may open it at a time\n"
     "  +m   keep the modification time\n"
     "  +S   keep only the head revision's content\n"
     "  +D   stored as deltas    +F   full copy per revision\n"
     "  +C   compressed copy per revision\n"
     "\n"
     "Older names are accepted: ktext (text+k), xtext (text+x), xbinary\n"
     "(binary+x), ...  'kx add -t type' and 'kx edit -t type' set a type;\n"
     "'kx typemap' gives types by path.\n",
     nullptr},
    {"maxlocktime", "the limit on how long a command holds tables locked",
     "A group's MaxLockTime is the number of milliseconds a command run by\n"
     "its members may keep database tables locked while it scans them.  A\n"
     "command that passes it stops with 'Operation took too long'.  A user\n"
     "in several groups gets the highest value; a group with 'unlimited'\n"
     "sets none.  Narrow the command's file arguments, or ask the\n"
     "administrator for a group with a higher limit ('kx help group').\n",
     nullptr},
    {"maxresults", "the limit on how many results a command gathers",
     "A group's MaxResults is the number of result rows (files, changes,\n"
     "...) a command run by its members may gather.  A command that passes\n"
     "it stops with 'Request too large'.  A user in several groups gets the\n"
     "highest value; a group with 'unlimited' sets none.  Narrow the\n"
     "command's file arguments or use -m, or ask the administrator for a\n"
     "group with a higher limit ('kx help group').  KXMAXRESULTS,\n"
     "KXMAXSCANROWS and KXMAXLOCKTIME set one command's own limits in\n"
     "place of the groups' ones ('kx help environment'): lower ones for\n"
     "any user, higher ones only for a user with super rights.\n",
     nullptr},
    {"maxscanrows", "the limit on how many rows a command reads",
     "A group's MaxScanRows is the number of database rows a command run\n"
     "by its members may read while scanning a table.  A command that\n"
     "passes it stops with 'Too many rows scanned'.  A user in several\n"
     "groups gets the highest value; a group with 'unlimited' sets none.\n"
     "Narrow the command's file arguments, or ask the administrator for a\n"
     "group with a higher limit ('kx help group').\n",
     nullptr},
    {"revisions", "naming file revisions in arguments",
     "A file argument may end with a revision:\n"
     "  file#N          revision N (#0 or #none: no revision)\n"
     "  file#head       the newest revision\n"
     "  file#have       the revision the workspace has\n"
     "  file@N          as of changelist N\n"
     "  file@label      as in the label\n"
     "  file@client     as the named workspace has it\n"
     "  file@2024/05/01 or @2024/05/01:13:00:00   as of that time\n"
     "A range is two of them with a comma: file#3,#5 or ...@10,@20.\n"
     "Paths may be in depot syntax (//depot/a/b), workspace syntax\n"
     "(//alice-ws/a/b) or local (a/b, relative to the current directory).\n",
     nullptr},
    {"views", "how views map depot paths",
     "A view is a list of lines, each a depot path and (in workspace and\n"
     "branch views) the path it maps to.  Wildcards:\n"
     "  ...     any characters, including /\n"
     "  *       any characters except /\n"
     "  %%1 .. %%9   like *, and may change places on the right\n"
     "A line that begins with - excludes what it matches; a line that\n"
     "begins with + adds to what earlier lines map.  Later lines win over\n"
     "earlier ones.  Example of a workspace view:\n"
     "    //depot/main/...        //alice-ws/...\n"
     "    -//depot/main/tmp/...   //alice-ws/tmp/...\n",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Returns the table itself. Callers step through it until the entry with a null name.
const RhHelpDef* AllHelpDefs() { return kHelp; }
// Returns the topic table. None of its names matches a command entry, so RhHelp's topic-first
// search hides no command. Topic prints their texts with indented lines and unindented blank
// lines.
const RhHelpDef* AllHelpTopics() { return kTopics; }
