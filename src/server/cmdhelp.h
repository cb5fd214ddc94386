// The help texts of the commands, kept beside the command table so that
// what "kx help" says and what the server runs never disagree: every
// "user-" command of the table has exactly one help entry, the usage line
// printed is the command's own usage message from the table, and each
// flag of the command's option string is described (tests check all
// three).
//
//   kx help               the commands this server runs, one line each
//   kx help commands      every command, those not built yet marked
//   kx help TOPIC         filetypes, revisions, views
//   kx help NAME...       for each: "NAME -- summary", the usage line, what
//                         it does, one line per flag
//
// An entry whose `sameAs` is set is another name for that command: its
// help is the other command's, introduced by one line saying so.
#pragma once

#include "dm/dmcommand.h"

struct RhHelpDef {
  const char* name;     // the command, without "user-"
  const char* summary;  // one line, lower case, no final stop
  const char* text;     // what it does, then "  -x ..." lines for its flags
  const char* sameAs;   // another name of this command, or nullptr
};

// Every entry, in alphabetical order (ends with a null name).
const RhHelpDef* AllHelpDefs();
const RhHelpDef* FindHelpDef(const char* name);
// Topics that are not commands (filetypes, revisions, views).
const RhHelpDef* AllHelpTopics();

// The "user-help" handler.
void RhHelp(DmCommand* cmd, Error* e);
