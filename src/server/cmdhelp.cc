/*
 * Builds the text of "kx help" on the server and sends it to the client as a single OutputText
 * call. Command entries come from the help table, and whether a command is built is checked
 * against the command table under its "user-" name. Alias entries borrow the summary and text of
 * the command they name. Topic entries are printed on their own, without usage lines or built
 * checks. Each argument adds one block, with a blank line between blocks. An unknown word stops
 * everything with an error, and nothing is sent.
 */
#include "server/cmdhelp.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "rpc/rpc.h"
#include "server/cmdtable.h"
#include "server/msgserver.h"

namespace {

// The help name gets the command-table prefix, so "sync" is looked up as "user-sync".
const RhCommandDef* CommandOf(const char* name) {
  std::string func = std::string("user-") + name;
  return FindCommandDef(StrRef(func.c_str()));
}

// A name counts as built only when the command table has it and its handler is something other
// than the RhNotYet placeholder.
bool Built(const char* name) {
  const RhCommandDef* d = CommandOf(name);
  return d && d->handler != RhNotYet;
}

// The entry whose text describes name (itself, or the command it is
// another name for).
const RhHelpDef* Target(const RhHelpDef* h) {
  // One lookup is enough: every sameAs in the help table names an entry whose own sameAs is null.
  return h->sameAs ? FindHelpDef(h->sameAs) : h;
}

void Line(std::string* out, const char* name, const char* summary, const char* note) {
  char buf[256];
  // "%-14s" pads the name to 14 columns so the summaries line up. Output longer than the buffer is
  // cut at 255 characters by snprintf.
  snprintf(buf, sizeof(buf), "    %-14s %s%s\n", name, summary, note);
  *out += buf;
}

// The list: the commands this server runs, or (all) every command.
std::string List(bool all) {
  std::string out = all ? "Every kx command ('kx help COMMAND' says more):\n\n"
                        : "kx commands ('kx help COMMAND' says more about one):\n\n";
  if (!all) {
    // The few a newcomer starts with, in the order of a first session.
    static const char* const kFirst[] = {"info",   "client", "add",     "submit", "sync",
                                         "edit",   "diff",   "revert",  "changes", "filelog"};
    std::string first;
    for (const char* n : kFirst)
      if (Built(n)) first += std::string(first.empty() ? "" : ", ") + n;
    if (!first.empty()) out += "    First steps: " + first + ".\n\n";
  }
  // Unbuilt entries are counted in both modes, aliases included. The count is printed only in the
  // short list, as the pointer to 'kx help commands'.
  int missing = 0;
  for (const RhHelpDef* h = AllHelpDefs(); h->name; h++) {
    const RhHelpDef* t = Target(h);
    bool built = Built(h->name);
    if (!built) missing++;
    if (!built && !all) continue;
    // Alias entries have empty summaries, so they show the name of their command instead.
    std::string summary = h->sameAs ? std::string("another name for ") + h->sameAs : t->summary;
    Line(&out, h->name, summary.c_str(), built ? "" : " (not built yet)");
  }
  out += "\n";
  if (!all && missing)
    out += "    " + std::to_string(missing) +
           " more are not built on this server yet: 'kx help commands' lists all.\n";
  out += "    'kx help usage': the global options of kx.\n"
         "    'kx help environment': KXPORT, KXUSER, KXCLIENT and the other settings.\n"
         "    'kx help filetypes', 'kx help revisions', 'kx help views': file types,\n"
         "    revision names and view lines.\n";
  return out;
}

std::string About(const RhHelpDef* h) {
  const RhHelpDef* t = Target(h);
  std::string out;
  if (h->sameAs) out += std::string(h->name) + " is another name for " + t->name + ".\n\n";
  out += std::string(h->name) + " -- " + t->summary + "\n\n";
  const RhCommandDef* d = CommandOf(h->name);
  // The usage line is the command's own usage message, formatted through Error, so it matches what
  // the server reports on misuse.
  if (d && d->usage) {
    Error u;
    u.Set(*d->usage);
    StrBuf text;
    u.Fmt(&text, 0);
    out += "    " + std::string(text.Text()) + "\n\n";
  }
  // Splits the text at newlines and indents each line, blank lines included. A text ending in "\n"
  // stops on its terminator, so no extra empty line is added.
  for (const char* p = t->text; *p;) {
    const char* nl = strchr(p, '\n');
    size_t n = nl ? (size_t)(nl - p) : strlen(p);
    out += "    " + std::string(p, n) + "\n";
    p += n + (nl ? 1 : 0);
  }
  // Checked under the name asked for, so an alias reports on itself rather than on the command it
  // names.
  if (!Built(h->name)) out += "\n    This server does not run " + std::string(h->name) + " yet.\n";
  return out;
}

}  // namespace

// A linear scan of the table up to the null-name end marker, so table order does not affect the
// result. Returns null for an unknown name.
const RhHelpDef* FindHelpDef(const char* name) {
  for (const RhHelpDef* h = AllHelpDefs(); h->name; h++)
    if (!strcmp(h->name, name)) return h;
  return nullptr;
}

namespace {

const RhHelpDef* FindTopic(const char* name) {
  for (const RhHelpDef* h = AllHelpTopics(); h->name; h++)
    if (!strcmp(h->name, name)) return h;
  return nullptr;
}

std::string Topic(const RhHelpDef* t) {
  std::string out = std::string(t->name) + " -- " + t->summary + "\n\n";
  for (const char* p = t->text; *p;) {
    const char* nl = strchr(p, '\n');
    size_t n = nl ? (size_t)(nl - p) : strlen(p);
    // Unlike About, blank lines are emitted without indentation, so topic paragraphs are separated
    // by truly empty lines.
    out += (n ? "    " : "") + std::string(p, n) + "\n";
    p += n + (nl ? 1 : 0);
  }
  return out;
}

}  // namespace

void RhHelp(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  std::string out;
  // No argument arrives as one empty argument.
  if (f.ArgCount() == 0 || (f.ArgCount() == 1 && f.Arg(0).IsEmpty())) {
    out = List(false);
  } else {
    for (int i = 0; i < f.ArgCount(); i++) {
      std::string word = f.Arg(i).Text();
      // "commands" adds the full list with no blank line before it, unlike the other blocks.
      if (word == "commands") {
        out += List(true);
        continue;
      }
      // Topics are searched before commands, so a topic name would hide a command of the same
      // name.
      if (const RhHelpDef* t = FindTopic(word.c_str())) {
        if (!out.empty()) out += "\n";
        out += Topic(t);
        continue;
      }
      const RhHelpDef* h = FindHelpDef(word.c_str());
      if (!h) {
        // Returns before anything is sent, dropping the blocks already built for earlier
        // arguments.
        e->Set(MsgServer::NoHelp) << f.Arg(i);
        return;
      }
      if (!out.empty()) out += "\n";
      out += About(h);
    }
  }
  Rpc* rpc = cmd->GetRpc();
  // The length is passed explicitly, so the whole text is sent as one variable, however many lines
  // it has.
  rpc->SetVar("data", StrRef(out.data(), (int)out.size()));
  rpc->Invoke("client-OutputText");
}
