/*
 * Chooses how a merge ends, either from a mode or by asking the user, and puts the outcome in a
 * MergeChoice: the answer ("theirs", "yours", "merged", "edit"), the text to write and whether to
 * write it. An answer left empty means the file is skipped. ChooseMerge works from a
 * MergeAssembler's counts and texts, and calls Ask when the mode is "none"; ChooseTwoWay handles a
 * merge that has no base. All input and output goes through the ResolveIo the caller fills: its
 * line reader, its output function, its editor settings and its file type.
 */
#include "clientresolve.h"

#include <memory>

#include "diff/diff.h"
#include "diff/diffflags.h"
#include "kxclient.h"
#include "support/errorid.h"
#include "sys/filesys.h"
#include "sys/shell.h"

namespace {

// Messages of an interactive resolve (ES_RPC codes 760-769).
struct MsgResolveAsk {
  static const ErrorId HasConflicts;
  static const ErrorId NoEditor;
  static const ErrorId EditorFailed;
  static const ErrorId NotEdited;
  static const ErrorId HasMarkers;
  static const ErrorId MarkedSkipped;
};
// clang-format off
const ErrorId MsgResolveAsk::HasConflicts = KX_MSG(E_INFO, 1, EV_NONE, ES_RPC, 760, "The merge has %count% conflict(s): edit it (e) or accept it with its markers (af).");
const ErrorId MsgResolveAsk::NoEditor     = KX_MSG(E_WARN, 0, EV_USAGE, ES_RPC, 761, "No terminal to edit in: set KXEDITOR, or answer at, ay, am or af.");
const ErrorId MsgResolveAsk::EditorFailed = KX_MSG(E_WARN, 2, EV_CONFIG, ES_RPC, 762, "Editor '%editor%' failed (exit status %status%); the edit was dropped.");
const ErrorId MsgResolveAsk::NotEdited    = KX_MSG(E_INFO, 0, EV_NONE, ES_RPC, 763, "Nothing edited yet: use e first.");
const ErrorId MsgResolveAsk::MarkedSkipped = KX_MSG(E_INFO, 2, EV_NONE, ES_RPC, 765, "%path% - the merge shows %count% change(s) between markers (-v), which -am does not take: resolve it interactively or with -af.");
const ErrorId MsgResolveAsk::HasMarkers   = KX_MSG(E_INFO, 1, EV_NONE, ES_RPC, 764, "The merge shows %count% change(s) between markers (-v): edit it (e) or accept it with its markers (af).");
// clang-format on

const char kHelp[] =
    "  at  accept theirs         ay  accept yours\n"
    "  am  accept the merge      af  accept the merge with its conflict markers\n"
    "  e   edit the merge        ae  accept the edited merge\n"
    "  d   diff yours -> merge   dt  diff base -> theirs   dy  diff base -> yours\n"
    "  s   skip this file        ?   this help\n";

// Information to the session's output, warnings to standard error.
void Print(const ResolveIo& io, const Error& m) {
  StrBuf t;
  m.Fmt(&t, EF_NEWLINE);
  // Warnings (NoEditor, EditorFailed) go to standard error through KxPrintError; information goes
  // to the session's output through io.out.
  if (m.GetSeverity() >= E_WARN)
    KxPrintError(m);
  else
    io.out(std::string(t.Text(), t.Length()));
}

void ShowDiff(const ResolveIo& io, const std::string& from, const std::string& to) {
  Diff diff;
  StrBuf out;
  DiffBufferOutput sink(&out);
  diff.SetOutput(&sink);
  // Default flags: the diff flags of the command do not apply to these views.
  DiffFlags flags = ParseDiffFlags("");
  Error e;
  diff.DiffTexts(StrRef(from.data(), (int)from.size()), StrRef(to.data(), (int)to.size()), flags);
  diff.Print(flags, &e);
  diff.Close(&e);
  // Two equal texts print nothing, so the user is told so instead of seeing a blank.
  io.out(out.Length() ? std::string(out.Text(), out.Length()) : "(no differences)\n");
}

// The text edited in the editor; false (reported) when nothing came back.
bool Edit(const ResolveIo& io, const std::string& text, std::string* edited) {
  Error e;
  // With no terminal, an editor runs only when the user named one; otherwise it would wait for
  // ever.
  if (!io.terminal && !io.editorChosen) {
    e.Set(MsgResolveAsk::NoEditor);
    Print(io, e);
    return false;
  }
  // The temporary has the workspace's local type, so the user edits text with the workspace's line
  // ends.
  std::unique_ptr<FileSys> f(CreateFile(io.fileType));
  f->MakeTempInTempDir();
  f->SetDeleteOnClose();
  f->SetPerms(FPM_RW);
  f->Open(FOM_WRITE, &e);
  if (!e.Test()) f->Write(text.data(), (int)text.size(), &e);
  // Close only flushes: the file stays until the object goes.
  if (!e.Test()) f->Close(&e);
  int status = -1;
  if (!e.Test()) {
    status = SysRunEditor(StrRef(io.editor.c_str()), f->Path(), &e);
  }
  // A failed write and a non-zero exit give the same message; when the editor never ran, the
  // status shown is -1.
  if (e.Test() || status != 0) {
    Error m;
    m.Set(MsgResolveAsk::EditorFailed) << io.editor.c_str() << status;
    Print(io, m);
    return false;
  }
  edited->clear();
  // Read back through the same object: the file is deleted only when `f` goes at return.
  f->Open(FOM_READ, &e);
  char buf[4096];
  int n;
  while (!e.Test() && (n = f->Read(buf, sizeof buf, &e)) > 0) edited->append(buf, (size_t)n);
  Error ignored;
  f->Close(&ignored);
  if (e.Test()) {
    Print(io, e);
    return false;
  }
  return true;
}

// The user's next answer, without surrounding blanks; false at the end of
// input.
bool ReadAnswer(const ResolveIo& io, std::string* line) {
  if (!io.readLine || !io.readLine(line)) return false;
  // Trailing CR, spaces and tabs go first, then leading blanks. A line of blanks becomes empty,
  // which callers take as their default.
  while (!line->empty() && (line->back() == '\r' || line->back() == ' ' || line->back() == '\t'))
    line->pop_back();
  size_t lead = line->find_first_not_of(" \t");
  *line = lead == std::string::npos ? "" : line->substr(lead);
  return true;
}

void Ask(const std::string& path, const MergeAssembler& a, const ResolveIo& io,
         MergeChoice* out) {
  std::string edited;
  bool haveEdit = false;
  for (;;) {
    // Suggests "ae" once there is an edit, "e" while the merge has conflicts or changes between
    // markers, and "am" otherwise. An empty answer takes the suggestion, so with conflicts, Enter
    // opens the editor.
    const char* suggest = haveEdit ? "ae" : a.Marked() ? "e" : "am";
    io.out(path + ": accept at/ay/am/af" + (haveEdit ? "/ae" : "") +
           ", edit e, diff d/dt/dy, skip s, help ? [" + suggest + "]: ");
    std::string line;
    if (!ReadAnswer(io, &line)) {
      io.out("\n");
      return;  // end of input: skipped
    }
    if (line.empty()) line = suggest;
    if (line == "at") {
      *out = {"theirs", a.Theirs(), true};
      return;
    }
    if (line == "ay") {
      *out = {"yours", "", false};
      return;
    }
    if (line == "am") {
      // Only a clean merge: no conflicts, and (-v) no change in markers.
      if (a.Marked()) {
        Error m;
        if (a.Conflicts())
          m.Set(MsgResolveAsk::HasConflicts) << a.Conflicts();
        else
          m.Set(MsgResolveAsk::HasMarkers) << a.Marked();
        Print(io, m);
        continue;
      }
      *out = {"merged", a.Result(), true};
      return;
    }
    if (line == "af") {
      *out = {a.Marked() ? "edit" : "merged", a.Result(), true};
      return;
    }
    if (line == "ae") {
      if (!haveEdit) {
        Error m;
        m.Set(MsgResolveAsk::NotEdited);
        Print(io, m);
        continue;
      }
      // An edit that left a clean merge as it was is still that merge.
      bool same = edited == a.Result() && !a.Marked();
      *out = {same ? "merged" : "edit", edited, true};
      return;
    }
    if (line == "e") {
      std::string text;
      // Each edit starts from the last one, so a second "e" goes on editing. A failed edit keeps
      // the earlier one.
      if (Edit(io, haveEdit ? edited : a.Result(), &text)) {
        edited = text;
        haveEdit = true;
      }
      continue;
    }
    if (line == "d") {
      // Shows yours against what "ae" or "am" would take.
      ShowDiff(io, a.Yours(), haveEdit ? edited : a.Result());
      continue;
    }
    if (line == "dt") {
      ShowDiff(io, a.Base(), a.Theirs());
      continue;
    }
    if (line == "dy") {
      ShowDiff(io, a.Base(), a.Yours());
      continue;
    }
    if (line == "s") return;
    // Any other answer, "?" among them, prints the help and asks again.
    io.out(kHelp);
  }
}

const char kTwoWayHelp[] = "  at  accept theirs         ay  accept yours\n";
const char kTwoWayDiffHelp[] = "  d   diff theirs -> yours\n";
const char kTwoWayEndHelp[] = "  s   skip this file        ?   this help\n";


}  // namespace

void ChooseTwoWay(const std::string& mode, const std::string& path, const std::string& theirs,
                  const std::string* yours, const ResolveIo& io, MergeChoice* out) {
  *out = MergeChoice();
  if (mode == "theirs") {
    *out = {"theirs", theirs, true};
    return;
  }
  if (mode == "yours") {
    *out = {"yours", "", false};
    return;
  }
  if (mode != "none") return;  // the merging modes need a base
  for (;;) {
    // The default here is "s": an empty answer skips, unlike a three-way merge, where it takes the
    // suggestion.
    io.out(path + ": accept at/ay" + (yours ? ", diff d" : "") + ", skip s, help ? [s]: ");
    std::string line;
    if (!ReadAnswer(io, &line)) {
      io.out("\n");
      return;  // end of input: skipped
    }
    if (line == "at") {
      *out = {"theirs", theirs, true};
      return;
    }
    if (line == "ay") {
      *out = {"yours", "", false};
      return;
    }
    if (line.empty() || line == "s") return;
    // Offered only when the caller could read both sides as text.
    if (line == "d" && yours) {
      ShowDiff(io, theirs, *yours);
      continue;
    }
    io.out(std::string(kTwoWayHelp) + (yours ? kTwoWayDiffHelp : "") + kTwoWayEndHelp);
  }
}

void ChooseMerge(const std::string& mode, const std::string& path, const MergeAssembler& a,
                 const ResolveIo& io, MergeChoice* out, Error*) {
  *out = MergeChoice();
  bool conflicts = a.Conflicts() > 0;
  // Yours adds nothing to the base, so theirs is the whole merge. For example, with 3 of theirs, 0
  // of yours, 0 of both and no conflicts, this holds and auto takes theirs. The same reasoning
  // runs the other way for theirsSame.
  bool yoursSame = a.YourChanges() == 0 && a.BothChanges() == 0 && !conflicts;
  bool theirsSame = a.TheirChanges() == 0 && a.BothChanges() == 0 && !conflicts;
  if (mode == "none") {
    Ask(path, a, io, out);
  } else if (mode == "theirs") {
    *out = {"theirs", a.Theirs(), true};
  } else if (mode == "yours") {
    *out = {"yours", "", false};
  } else if (mode == "safe") {
    // Changed on one side only (the same change on both sides leaves
    // nothing to choose between).
    if (a.YourChanges() == 0 && !conflicts) *out = {"theirs", a.Theirs(), true};
    else if (a.TheirChanges() == 0 && !conflicts) *out = {"yours", "", false};
  } else if (mode == "force" && conflicts) {
    *out = {"edit", a.Result(), true};
  } else if (!conflicts) {  // auto, and force without conflicts
    // A merge that shows its changes between markers (-v) is no clean
    // merge: forced, it is recorded as edited; automatic, it is skipped
    // as a conflict is.
    if (yoursSame) *out = {"theirs", a.Theirs(), true};
    else if (theirsSame) *out = {"yours", "", false};
    else if (!a.Marked()) *out = {"merged", a.Result(), true};
    else if (mode == "force") *out = {"edit", a.Result(), true};
    else {
      // Skipped though nothing conflicts: the user is told why.
      Error m;
      // Nothing is chosen, so `out` stays empty and the caller skips the file; the message says
      // why.
      m.Set(MsgResolveAsk::MarkedSkipped) << path.c_str() << a.Marked();
      StrBuf text;
      m.Fmt(&text, EF_NEWLINE);
      io.out(std::string(text.Text(), (size_t)text.Length()));
    }
  }
}
