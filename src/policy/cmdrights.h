// The rights each command asks for before it does any work (bits of
// PolicyRight), from its function name, its flags and its arguments.
//
// Fixed rights:
//   list (0x01)    changes, counters, depots, dirs, branches, clients,
//                  labels, workspaces, filelog, fixes, groups, have,
//                  integrated, interchanges, logout, opened, resolved,
//                  reviews, search, users, files, sizes, du, fstat, jobs
//                  (but -R); describe -s; monitor show without -a -l -e;
//                  protects for oneself; login and passwd for oneself;
//                  logger and review unless both -c and -t are given; the
//                  user form without -f; -o (alone) of every form but
//                  protect and triggers
//   read (0x02)    print, annotate, diff, diff2, resolve, sync (get, flush,
//                  refresh); describe without -s
//   open (0x08)    add, edit, delete, open, revert, reopen, fix, index,
//                  labelsync, tag, unlock, integrate (targets), attribute;
//                  making, changing or deleting a client (workspace),
//                  label, branch, change or job (-i, -d, or the edit)
//   write (0x10)   lock, submit
//   review (0x20)  logger and review with both -c and -t; counter with -d
//                  or a value (but the "triggertimeout" counter, and -d of
//                  one of the server's own counters: super)
//   super (0x40)   admin, protect, triggers; monitor -a/-l/-e, clear,
//                  terminate; protects -a/-g/-u; login and passwd for
//                  another user; -f on the user form; counter -f, -d of
//                  the server's own counters (change, job, journal,
//                  monitor, security, traits, unicode, upgrade), and -d or
//                  a value of "triggertimeout"; depot, group,
//                  typemap, spec and jobspec but -o; jobs -R
//   admin (0x80)   obliterate, snap, verify, unlock -f; -f on the forms of
//                  clients, labels, branches, changes and jobs
//   where (0x1000) where
// 0: no check (info, help, the stubs, and every call-back, which belongs
// to a command that was checked).
#pragma once

#include "support/flagset.h"
#include "support/strbuf.h"

int PolicyCommandRights(const StrPtr& func, const FlagSet& flags, const StrPtr& callerUser);
