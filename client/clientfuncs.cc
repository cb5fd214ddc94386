// The client functions the server calls.  Each handler reads the server's
// variables from the connection, does its local work and, where the server
// named one, calls back "confirm" (or "decline") with the variables it
// received plus its results.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <openssl/evp.h>


#include "clientauth.h"
#include "clientresolve.h"
#include "kxclient.h"
#include "mergeassembler.h"
#include "msgclient.h"
#include "sys/identity.h"
#include "sys/localpath.h"
#include "sys/shell.h"

#if __has_include("diff/diff.h")
#include "diff/diff.h"
#define KX_HAVE_DIFF 1
#endif

namespace {

KxClient* C(Rpc* r) { return KxClient::Of(r); }

// Messages and output.

void Message(Rpc* r, Error* e) {
  Error msg;
  msg.UnMarshall0(r);
  if (!msg.IsSet()) {
    e->Set(MsgClient::MalformedError) << "client-Message";
    return;
  }
  // A submit names the changelist it works on ("Submitting change N."):
  // kept to tell the user if the connection ends before the submit does.
  if (C(r)->command == "submit")
    if (const StrPtr* n = msg.GetDict()->GetVar("change")) C(r)->NoteSubmitChange(*n);
  C(r)->Report(msg);
}

void OutputInfo(Rpc* r, Error*) {
  std::string data = C(r)->Var("data");
  int level = C(r)->Var("level").empty() ? 0 : atoi(C(r)->Var("level").c_str());
  std::string line;
  for (int i = 0; i < level && i < 8; i++) line += "... ";
  C(r)->Out(line + data + "\n");
}

// `data` on standard error, ending in a newline; a failed write counts as
// a failure of the command.
void PrintStderr(KxClient* c, std::string data) {
  if (data.empty() || data.back() != '\n') data += '\n';
  Error e;
  if (!KxWriteStderr(data.data(), (int)data.size(), &e)) c->failures++;
}

void OutputError(Rpc* r, Error*) {
  PrintStderr(C(r), C(r)->Var("data"));
  if (!C(r)->Has("warning")) C(r)->failures++;
}

void HandleError(Rpc* r, Error* e) {
  const StrPtr* data = r->GetVar("data");
  Error msg;
  if (!data || !msg.UnMarshall1(*data)) {
    e->Set(MsgClient::MalformedError) << "client-HandleError";
    return;
  }
  C(r)->Report(msg);
}

void OutputRaw(Rpc* r, Error*) {
  const StrPtr* data = r->GetVar("data");
  if (data) C(r)->Out(data->Text(), data->Length());
}

void OutputData(Rpc* r, Error* e) {
  OutputRaw(r, e);
  KxClient* c = C(r);
  if (c->Has("confirm")) {
    c->Echo({"confirm", "decline"});
    c->CallBack("confirm");
  }
}

// One record: a "name value" line per field and an empty line after.  A
// value of several lines (a description) loses its final newline and
// continues on lines that begin with a tab, so that an empty line always
// ends a record.
void AppendField(std::string* record, const StrPtr& n, const StrPtr& v) {
  record->append(n.Text(), (size_t)n.Length());
  *record += ' ';
  int len = v.Length();
  while (len > 0 && v.Text()[len - 1] == '\n') len--;
  for (int k = 0; k < len; k++) {
    *record += v.Text()[k];
    if (v.Text()[k] == '\n') *record += '\t';
  }
  *record += '\n';
}

void FstatInfo(Rpc* r, Error*) {
  StrRef n, v;
  std::string record;
  for (int i = 0; r->GetVar(i, n, v); i++) {
    if (n == "func" || n.IsEmpty()) continue;
    AppendField(&record, n, v);
  }
  C(r)->Out(record + "\n");
}

void ErrorPause(Rpc* r, Error*) {
  PrintStderr(C(r), C(r)->Var("data"));
  C(r)->failures++;
}

void Release(Rpc* r, Error*) {
  KxClient* c = C(r);
  if (c->progress.on && c->progress.lastShown) c->Out(c->progress.Line(true));
  c->released = true;
  r->SetEndDispatch();
}

// Anything the server calls that this client does not know.
void Unknown(Rpc* r, Error* e) {
  e->Set(MsgClient::UnknownFunction) << C(r)->Var("func").c_str();
}

void OnError(Rpc* r, Error* e) {
  C(r)->Report(*e);
  e->Clear();
}

// Prompts, passwords and forms.

// A line of standard input; a failed read is reported (the command then
// fails) and answers as the end of input would.
std::string ReadLine(KxClient* c, bool noEcho) {
  bool tty = noEcho && SysSetEcho(0, false);
  std::string line;
  Error e;
  KxReadStdinLine(&line, &e);
  c->Report(e);
  if (tty) {
    SysSetEcho(0, true);
    c->Out("\n");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void Prompt(Rpc* r, Error* e) {
  KxClient* c = C(r);
  if (c->Has("newpassword")) return ClientNewPassword(r, e);
  c->Out(c->Var("data"));
  std::string answer = ReadLine(c, c->Has("noecho"));
  c->Echo({"confirm", "decline"});
  r->SetVar("data", StrRef(answer.data(), (int)answer.size()));
  c->CallBack("confirm");
}

void InputData(Rpc* r, Error*) {
  KxClient* c = C(r);
  std::string data;
  Error e;
  KxReadStdinAll(&data, &e);
  c->Report(e);
  c->Echo({"confirm", "decline"});
  r->SetVar("data", StrRef(data.data(), (int)data.size()));
  c->CallBack("confirm");
}

void EditData(Rpc* r, Error* e) {
  KxClient* c = C(r);
  // An editor started without a terminal waits for ever; a script that
  // wants one names it in KXEDITOR.
  if (!c->settings.editorChosen && !SysIsTerminal(0)) {
    e->Set(MsgClient::NoTerminal) << c->command.c_str() << c->command.c_str();
    c->Echo({"confirm", "decline"});
    c->CallBack("decline");
    return;
  }
  std::string form = c->Var("data");
  // A new file of our own (exclusive create) in the temporary directory.
  std::unique_ptr<FileSys> tmp(CreateFile(LFT_BINARY | LFT_EXCLUSIVE));
  tmp->MakeTempInTempDir();
  tmp->SetDeleteOnClose();
  tmp->SetPerms(FPM_RW);
  tmp->Open(FOM_WRITE, e);
  if (!e->Test()) tmp->Write(form.data(), (int)form.size(), e);
  if (!e->Test()) tmp->Close(e);
  bool wrote = !e->Test();
  e->Clear();
  std::string tmpl(tmp->Path().Text());
  std::string edited;
  int status = -1;
  if (wrote) {
    status = SysRunEditor(StrRef(c->settings.editor.c_str()), StrRef(tmpl.c_str()), e);
  }
  if (!wrote || status != 0) {
    e->Set(MsgClient::EditorStatus) << c->settings.editor.c_str() << status;
    c->Echo({"confirm", "decline"});
    c->CallBack("decline");
    return;
  }
  ReadWholeFile(tmpl, &edited, e);
  tmp.reset();  // removes the file
  if (e->Test()) return;
  if (c->Has("compare") && edited == form) {
    Error note;
    note.Set(MsgClient::FormUnchanged);
    c->Report(note);
    c->Echo({"confirm", "decline"});
    c->CallBack("decline");
    return;
  }
  c->Echo({"confirm", "decline"});
  r->SetVar("data", StrRef(edited.data(), (int)edited.size()));
  c->CallBack("confirm");
}

void Ack(Rpc* r, Error*) {
  KxClient* c = C(r);
  // The submit's request to commit names its changelist.
  if (c->command == "submit")
    if (const StrPtr* n = r->GetVar("changeNo")) c->NoteSubmitChange(*n);
  c->Echo({"confirm", "decline"});
  c->CallBack("confirm");
}

// Files written to the workspace.

long long NowMillis() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void KxClient::Progress::Start(const char* w, long long f, long long b) {
  on = SysIsTerminal(1);  // never into a pipe or a file
  what = w;
  files = f;
  bytes = b;
  doneFiles = doneBytes = lastShown = 0;
}

// One line, rewritten in place, at most five times a second.
std::string KxClient::Progress::Line(bool final) {
  long long now = NowMillis();
  if (!final && now - lastShown < 200) return "";
  if (final && !lastShown) return "";  // finished before the first line was due
  lastShown = now;
  char line[256];
  if (bytes > 0)
    snprintf(line, sizeof line, "\r%s: %lld/%lld files, %lld/%lld bytes%s", what, doneFiles, files,
             doneBytes, bytes, final ? "\n" : "");
  else
    snprintf(line, sizeof line, "\r%s: %lld/%lld files, %lld bytes%s", what, doneFiles, files,
             doneBytes, final ? "\n" : "");
  if (final) on = false;
  return line;
}

namespace {

// Executable file types: "+x" modifiers and the x kinds, or the
// executable bit of a client type code.
bool IsExecType(const std::string& type) {
  if (IsClientTypeCode(type)) {
    int kind = std::stoi(type.substr(0, 1), nullptr, 16);
    return (kind & 2) && (kind & 0xc) != 4;
  }
  return type.find("+x") != std::string::npos || type.rfind("x", 0) == 0;
}

// A directory itself (not a symbolic link to one).
bool IsRealDirectory(const std::string& path) {
  int flags = SysPathFlags(StrRef(path.c_str()));
  return (flags & FSF_DIRECTORY) && !(flags & FSF_SYMLINK);
}

void OpenFile(Rpc* r, Error* e) {
  KxClient* c = C(r);
  std::string handle = c->Var("handle");
  c->lastHandle = handle;
  OpenTransfer t;
  t.perms = c->Var("perms");
  t.type = c->Var("type");
  t.time = atoll(c->Var("time").c_str());
  // The first file of a sync announces the totals for the progress line.
  if (c->Has("totalFileCount"))
    c->progress.Start("sync", atoll(c->Var("totalFileCount").c_str()),
                      atoll(c->Var("totalFileSize").c_str()));
  t.vars = c->SaveVars();
  // Any earlier transfer under this handle is abandoned (its temporary
  // file goes with it).
  c->transfers.erase(handle);
  if (!c->LocalPath("path", &t.target, e)) {
    t.failed = true;
  } else if (IsRealDirectory(t.target)) {
    // A directory stands where the file goes: sync leaves one that still
    // holds files, or any with the workspace option normdir.
    e->Set(MsgClient::DirectoryInTheWay) << t.target.c_str();
    t.failed = true;
  } else if (c->Has("noclobber") && IsWritable(t.target)) {
    e->Set(MsgClient::NoClobber) << t.target.c_str();
    t.failed = true;
  } else if (MakeParentDirs(t.target, e)) {
    // Written beside the target (text with the workspace's line ends),
    // given its permissions and time when closed, and renamed into place
    // only on commit.
    t.file.reset(CreateFile(WorkspaceFileType(t.type) | LFT_EXCLUSIVE |
                            (IsExecType(t.type) ? LFT_EXEC : 0)));
    t.file->MakeTempBeside(StrRef(t.target.c_str()));
    t.file->SetDeleteOnClose();
    t.file->SetPerms(t.perms == "rw" ? FPM_RW : FPM_RO);
    if (t.time > 0) t.file->SetCloseModTime(t.time);
    t.file->Open(FOM_WRITE, e);
    if (e->Test()) {
      t.file.reset();
      t.failed = true;
    }
  } else {
    t.failed = true;
  }
  c->transfers[handle] = std::move(t);
}

OpenTransfer* FindTransfer(KxClient* c, Error* e) {
  std::string handle = c->Has("handle") ? c->Var("handle") : c->lastHandle;
  auto it = c->transfers.find(handle);
  if (it == c->transfers.end()) {
    e->Set(MsgClient::NoTransfer) << handle.c_str();
    return nullptr;
  }
  return &it->second;
}

void WriteFile(Rpc* r, Error* e) {
  KxClient* c = C(r);
  OpenTransfer* t = FindTransfer(c, e);
  if (!t || t->failed) return;  // the failure was reported at open
  const StrPtr* data = r->GetVar("data");
  if (!data) return;
  const char* p = data->Text();
  int left = data->Length();
  c->progress.doneBytes += left;
  if (c->progress.on) c->Out(c->progress.Line(false));
  t->file->Write(p, left, e);
  if (e->Test()) t->failed = true;
}

// Closes the temporary (which applies the permissions and the time, each
// checked) and moves it into place, or makes the symbolic link it holds.
bool Commit(KxClient* c, OpenTransfer* t, Error* e) {
  t->file->Close(e);
  if (e->Test()) return false;
  bool link = t->type.find("symlink") != std::string::npos ||
              (IsClientTypeCode(t->type) && (std::stoi(t->type.substr(0, 1), nullptr, 16) & 0xd) == 4);
  if (link) {
    std::string target;
    if (!ReadWholeFile(t->file->Path().Text(), &target, e)) return false;
    while (!target.empty() && target.back() == '\n') target.pop_back();
    if (!c->paths.LinkStaysInside(t->target, target) || target.find('\0') != std::string::npos) {
      e->Set(MsgClient::LinkOutside) << t->target.c_str() << target.c_str();
      return false;
    }
    std::unique_ptr<FileSys> made(CreateFile(LFT_SYMLINK));
    made->Set(t->target.c_str());
    if (made->Stat() & (FSF_EXISTS | FSF_SYMLINK)) made->Unlink(e);
    if (e->Test()) return false;
    made->WriteFile(StrRef(target.data(), (int)target.size()), e);
    return !e->Test();
  }
  std::unique_ptr<FileSys> dest(CreateFile(LFT_BINARY));
  dest->Set(t->target.c_str());
  t->file->Rename(dest.get(), e);
  return !e->Test();
}

void CloseFile(Rpc* r, Error* e) {
  KxClient* c = C(r);
  OpenTransfer* t = FindTransfer(c, e);
  if (!t) return;
  std::string handle = c->Has("handle") ? c->Var("handle") : c->lastHandle;
  bool ok = !t->failed;
  if (ok && c->Has("commit")) {
    ok = Commit(c, t, e);
    if (ok && c->progress.on) {
      c->progress.doneFiles++;
      c->Out(c->progress.Line(c->progress.doneFiles >= c->progress.files));
    }
  }
  auto vars = t->vars;
  c->transfers.erase(handle);  // an uncommitted temporary is removed

  // Call back with the close message's variables and then the open's.
  std::string func = ok ? c->Var("confirm") : c->Var("decline");
  if (func.empty())
    for (auto& [n, v] : vars)
      if (n == (ok ? "confirm" : "decline")) func = v;
  if (func.empty()) return;
  auto closeVars = c->SaveVars();
  c->Echo(closeVars, {"confirm", "decline", "commit"});
  for (auto& [n, v] : vars) {
    bool dup = n == "confirm" || n == "decline";
    for (auto& cv : closeVars) dup |= cv.first == n;
    if (!dup) r->SetVar(StrRef(n.data(), (int)n.size()), StrRef(v.data(), (int)v.size()));
  }
  r->Invoke(func.c_str());
}

// Removes a workspace file the server is done with.  One already gone is
// fine; a directory that took its place is not the file: it stays, with a
// warning, and the command goes on as if the file were removed.
void DeleteFile(Rpc* r, Error* e) {
  KxClient* c = C(r);
  std::string path;
  if (!c->LocalPath("path", &path, e)) return;
  if (NotAFileKind(path) == "directory") {
    Error kept;
    kept.Set(MsgClient::DirectoryKept) << path.c_str();
    c->Report(kept);
  } else {
    std::unique_ptr<FileSys> f(CreateFile(LFT_BINARY));
    f->Set(path.c_str());
    if (f->Stat() & (FSF_EXISTS | FSF_SYMLINK)) f->Unlink(e);
    if (e->Test()) return;
    if (c->Has("rmdir")) RemoveEmptyParents(path, c->paths.Root());
  }
  c->Echo({"confirm", "decline"});
  c->CallBack("confirm");
}

void ChmodFile(Rpc* r, Error* e) {
  KxClient* c = C(r);
  std::string path;
  if (!c->LocalPath("path", &path, e)) return;
  if (IsSymlink(path)) {
    // A link's own mode means nothing; its target is not ours to change.
  } else {
    std::unique_ptr<FileSys> f(CreateFile(LFT_BINARY | (IsExecType(c->Var("type")) ? LFT_EXEC : 0)));
    f->Set(path.c_str());
    f->Chmod(c->Var("perms") == "rw" ? FPM_RW : FPM_RO, e);
    if (e->Test()) return;
  }
  c->Echo({"confirm", "decline"});
  c->CallBack("confirm");
}

// Reports what is on disk: "status" is "missing", "directory" or
// "special" (no regular file, nothing read), "outside" (a symbolic link
// that leaves the workspace, which kx would refuse to write back), or
// "same"/"diff" against the
// server's digest (of the content as the depot holds it: text read back
// with the line ends its client type code names), or "exists" when the
// server sent none; "type" is the server's type or, when it sent none, the
// type sensed from the content.
void CheckFile(Rpc* r, Error* e) {
  KxClient* c = C(r);
  std::string path;
  if (!c->LocalPath("path", &path, e)) return;
  std::string status, type = c->Var("type");
  if (!FileExists(path)) {
    status = "missing";
  } else if (std::string kind = NotAFileKind(path); !kind.empty()) {
    status = kind;
  } else if (std::string target; IsSymlink(path) && ReadWholeFile(path, &target, e) &&
                                 !c->paths.LinkStaysInside(path, target)) {
    status = "outside";
  } else {
    if (e->Test()) return;
    if (type.empty()) type = SenseType(path);
    std::string digest = c->Var("digest");
    if (digest.empty()) {
      status = "exists";
    } else {
      std::string content;
      if (!ReadWholeFile(path, &content, e, WorkspaceFileType(type))) return;
      status = Md5Hex(content) == digest ? "same" : "diff";
    }
  }
  c->Echo({"confirm", "decline", "status", "type"});
  r->SetVar("status", status.c_str());
  r->SetVar("type", type.c_str());
  c->CallBack("confirm");
}

// Streams a workspace file to the server: "open" once, "write" per 4096
// bytes (none when the content's digest is the "digest" the server
// named), then "confirm" with the digest and size of the content and the
// file's modification time ("time"); "decline" when the file cannot be
// read.  Text goes as the depot holds it: read back with the line ends
// its client type code ("type") names.
void SendFile(Rpc* r, Error* e) {
  KxClient* c = C(r);
  std::string path, content;
  auto vars = c->SaveVars();
  std::string open = c->Var("open"), writeFn = c->Var("write");
  std::string confirm = c->Var("confirm"), decline = c->Var("decline");
  // The first file of a submit announces how many will go.
  if (c->Has("totalFileCount")) c->progress.Start("submit", atoll(c->Var("totalFileCount").c_str()), 0);
  bool ok = c->LocalPath("path", &path, e);
  if (ok && !FileExists(path)) {
    e->Set(MsgClient::MissingFile) << path.c_str();
    ok = false;
  }
  if (ok) ok = ReadWholeFile(path, &content, e, WorkspaceFileType(c->Var("type")));
  const std::initializer_list<const char*> skip = {"open",   "write",         "confirm",
                                                   "decline", "digest",       "totalFileCount"};
  if (!ok) {
    if (!decline.empty()) {
      c->Echo(vars, skip);
      r->Invoke(decline.c_str());
    }
    return;
  }
  if (!open.empty()) {
    c->Echo(vars, skip);
    r->InvokeDuplexRev(open.c_str());
  }
  // A "digest" the content still has: the server holds it already, and
  // only the confirmation goes.
  std::string digest = Md5Hex(content);
  bool known = false;
  for (auto& [k, v] : vars)
    if (k == "digest" && !v.empty() && v == digest) known = true;
  std::string handle = c->Var("handle");
  for (size_t off = 0; off < content.size() && !writeFn.empty() && !known; off += 4096) {
    size_t n = std::min<size_t>(4096, content.size() - off);
    for (auto& [k, v] : vars)
      if (k == "handle") r->SetVar("handle", StrRef(v.data(), (int)v.size()));
    r->SetVar("data", StrRef(content.data() + off, (int)n));
    r->InvokeDuplexRev(writeFn.c_str());
    if (r->Dropped()) return;
  }
  if (!confirm.empty()) {
    c->Echo(vars, skip);
    r->SetVar("digest", digest.c_str());
    r->SetVar("fileSize", (long long)content.size());
    // Its modification time, which the revision keeps (a link's own).
    std::unique_ptr<FileSys> f(CreateFile(IsSymlink(path) ? LFT_SYMLINK : LFT_BINARY));
    f->Set(path.c_str());
    long long time = f->ModificationTime();
    if (time > 0) r->SetVar("time", time);
    r->Invoke(confirm.c_str());
  }
  if (c->progress.on && c->progress.what == std::string("submit")) {
    c->progress.doneFiles++;
    c->progress.doneBytes += (long long)content.size();
    c->Out(c->progress.Line(c->progress.doneFiles >= c->progress.files));
  }
}

// Diffs: the server sends its revision; the client compares it with the
// workspace file and prints the differences.

void OpenDiff(Rpc* r, Error* e) {
  KxClient* c = C(r);
  auto d = std::make_unique<DiffState>();
  if (!c->LocalPath("path", &d->path, e)) return;
  d->clientFile = c->Has("clientFile") ? c->Var("clientFile") : d->path;
  d->type = c->Var("type");
  d->flags = c->Var("diffFlags");
  d->tagged = c->Has("tagged");
  d->depotFile = c->Var("depotFile");
  d->wsFile = c->Var("wsFile");
  d->rev = c->Var("rev");
  d->fileType = c->Var("fileType");
  d->digest = c->Var("digest");
  c->diff = std::move(d);
}

void WriteDiff(Rpc* r, Error*) {
  KxClient* c = C(r);
  const StrPtr* data = r->GetVar("data");
  if (c->diff && data && c->diff->held.Take(c, c->diff->path, data))
    c->diff->depotText.append(data->Text(), data->Length());
}

void CloseDiff(Rpc* r, Error* e) {
  KxClient* c = C(r);
  if (!c->diff) return;
  std::unique_ptr<DiffState> d = std::move(c->diff);
  if (d->held.over) return;  // reported when it went over
  std::string local;
  if (!ReadWholeFile(d->path, &local, e, WorkspaceFileType(d->type))) return;
  if (!d->tagged) c->Out("==== " + d->clientFile + "\n");
  StrBuf out;
  if (!d->digest.empty()) {
    // No content came, only its digest: say whether the file differs.
    if (Md5Hex(local) != d->digest) out.Append("binary files differ\n");
  } else {
#ifdef KX_HAVE_DIFF
    Diff diff;
    DiffBufferOutput sink(&out);
    diff.SetOutput(&sink);
    DiffFlags flags = ParseDiffFlags(d->flags.c_str());
    diff.DiffTexts(StrRef(d->depotText.data(), (int)d->depotText.size()),
                   StrRef(local.data(), (int)local.size()), flags);
    diff.Print(flags, e);
    diff.Close(e);
#else
    if (local != d->depotText) out.Append("(files differ)\n");
#endif
  }
  if (d->tagged) {
    // One record, printed as client-FstatInfo prints one.
    const std::pair<const char*, const std::string*> fields[] = {
        {"depotFile", &d->depotFile}, {"clientFile", &d->wsFile}, {"path", &d->path},
        {"rev", &d->rev},             {"type", &d->fileType}};
    std::string record;
    for (auto& [n, v] : fields) AppendField(&record, StrRef(n), StrRef(v->data(), (int)v->size()));
    if (out.Length()) AppendField(&record, StrRef("diff"), out);
    c->Out(record + "\n");
  } else {
    c->Out(out.Text(), out.Length());
  }
}

// Merges: the server streams tagged pieces; the client assembles the
// merged file and, by the variable "mergeHow" ("theirs", "yours", "safe",
// "force", otherwise automatic), writes the outcome into the workspace
// (text with the line ends of its client type code, "type") and calls
// back "mergeConfirm" with "mergeHow" and the new "digest" (of the merged
// text as the depot would hold it), or "mergeDecline" when the file is
// left alone.

struct ClientMerge {
  std::string path;
  std::vector<std::pair<std::string, std::string>> vars;
  std::unique_ptr<MergeAssembler> assembler;
  // client-OpenMerge2: no base and no merge, only theirs.
  bool twoWay = false;
  std::string theirs;
  HeldText held;  // what the server sent, within kMaxHeldText
};
std::unique_ptr<ClientMerge> g_merge;

void OpenMerge(Rpc* r, Error* e) {
  KxClient* c = C(r);
  auto m = std::make_unique<ClientMerge>();
  if (!c->LocalPath("path", &m->path, e)) {
    g_merge.reset();
    return;
  }
  m->vars = c->SaveVars();
  m->assembler = std::make_unique<MergeAssembler>(c->Var("baseName"), c->Var("theirName"),
                                                  c->Var("yourName"), c->Has("showAll"));
  g_merge = std::move(m);
}

// A two-way merge: the server sends theirs ("type" is yours' client type
// code, "theirType" theirs'); yours is the workspace file.
void OpenMerge2(Rpc* r, Error* e) {
  KxClient* c = C(r);
  auto m = std::make_unique<ClientMerge>();
  g_merge.reset();
  if (!c->LocalPath("path", &m->path, e)) return;
  m->vars = c->SaveVars();
  m->twoWay = true;
  g_merge = std::move(m);
}

void WriteMerge(Rpc* r, Error*) {
  if (!g_merge) return;
  const StrPtr* data = r->GetVar("data");
  if (!g_merge->held.Take(C(r), g_merge->path, data)) return;
  if (g_merge->twoWay) {
    if (data) g_merge->theirs.append(data->Text(), (size_t)data->Length());
    return;
  }
  int bits = atoi(C(r)->Var("bits").c_str());
  g_merge->assembler->Add(bits, data ? std::string(data->Text(), data->Length()) : "");
}

// Replaces a workspace file with text written as a file of local type
// `type`, keeping its permissions: a temporary beside it, renamed over it
// when written and closed.
bool WriteWorkspaceFile(const std::string& path, const std::string& text, LocalFileType type,
                        Error* e) {
  std::unique_ptr<FileSys> dest(CreateFile(LFT_BINARY));
  dest->Set(path.c_str());
  int st = dest->Stat();
  std::unique_ptr<FileSys> tmp(
      CreateFile(type | LFT_EXCLUSIVE | ((st & FSF_EXECUTABLE) ? LFT_EXEC : 0)));
  tmp->MakeTempBeside(dest.get());
  tmp->SetDeleteOnClose();
  tmp->SetPerms((st & FSF_EXISTS) && !(st & FSF_WRITEABLE) ? FPM_RO : FPM_RW);
  tmp->Open(FOM_WRITE, e);
  if (!e->Test()) tmp->Write(text.data(), (int)text.size(), e);
  if (!e->Test()) tmp->Close(e);
  if (!e->Test()) tmp->Rename(dest.get(), e);
  return !e->Test();
}

// The user's side of a resolve: answers from standard input, questions
// and reports to the session's output.
ResolveIo UserIo(KxClient* c) {
  ResolveIo io;
  io.readLine = [c](std::string* line) {
    Error re;
    if (KxReadStdinLine(line, &re)) return true;
    if (re.Test()) c->Report(re);
    return false;
  };
  io.out = [c](const std::string& text) { c->Out(text); };
  io.editor = c->settings.editor;
  io.editorChosen = c->settings.editorChosen;
  io.terminal = SysIsTerminal(0);
  return io;
}

// The end of a merge, two-way or three-way: the chosen text (if any) is
// written into the workspace with the line ends of `type`, and the answer
// goes to "mergeConfirm" (with "mergeHow" and the digest of the text as
// the depot would hold it) or, when nothing was taken, "mergeDecline".
void AnswerMerge(Rpc* r, KxClient* c, const ClientMerge& m, const MergeChoice& choice,
                 const std::string& type, Error* e) {
  std::string confirm = c->Var("mergeConfirm"), decline = c->Var("mergeDecline");
  bool taken = !choice.answer.empty();
  if (taken && choice.write &&
      !WriteWorkspaceFile(m.path, choice.text, WorkspaceFileType(type), e))
    taken = false;
  // The server reports a skipped file itself when it named a decline.
  if (!taken && decline.empty()) {
    Error skipped;
    skipped.Set(MsgClient::MergeSkipped) << m.path.c_str();
    c->Report(skipped);
  }
  std::string func = taken ? confirm : decline;
  if (func.empty()) return;
  c->Echo(m.vars, {"mergeConfirm", "mergeDecline", "mergeHow", "digest"});
  if (taken) {
    r->SetVar("mergeHow", choice.answer.c_str());
    if (choice.write) r->SetVar("digest", Md5Hex(choice.text).c_str());
  }
  r->Invoke(func.c_str());
}

// The end of a two-way merge: the user (or the mode) takes theirs, which
// is written into the workspace, or yours, or skips; the answer goes to
// "mergeConfirm" or "mergeDecline" as for a three-way merge.
void CloseMerge2(Rpc* r, Error* e) {
  KxClient* c = C(r);
  std::unique_ptr<ClientMerge> m = std::move(g_merge);
  std::string how = c->Var("mergeHow"), type, theirType;
  for (auto& [n, v] : m->vars) {
    if (how.empty() && n == "mergeHow") how = v;
    if (n == "type") type = v;
    if (n == "theirType") theirType = v;
  }
  // Text on both sides can be compared, when yours can be read.
  std::string yours;
  Error re;
  bool text = IsTextClientType(type) && IsTextClientType(theirType) && FileExists(m->path) &&
              ReadWholeFile(m->path, &yours, &re, WorkspaceFileType(type));
  MergeChoice choice;
  ChooseTwoWay(how, m->path, m->theirs, text ? &yours : nullptr, UserIo(c), &choice);
  AnswerMerge(r, c, *m, choice, theirType, e);
}

void CloseMerge(Rpc* r, Error* e) {
  KxClient* c = C(r);
  if (!g_merge) return;
  if (g_merge->held.over) {
    // Too much to hold (reported then): left alone, as a skip.
    std::unique_ptr<ClientMerge> m = std::move(g_merge);
    AnswerMerge(r, c, *m, MergeChoice(), "", e);
    return;
  }
  if (g_merge->twoWay) return CloseMerge2(r, e);
  std::unique_ptr<ClientMerge> m = std::move(g_merge);
  MergeAssembler& a = *m->assembler;
  a.Finish();
  std::string how = c->Var("mergeHow"), type;
  for (auto& [n, v] : m->vars) {
    if (how.empty() && n == "mergeHow") how = v;
    if (n == "type") type = v;
  }
  if (how.empty()) how = "auto";

  c->Out(m->path + " - " + std::to_string(a.TheirChanges()) + " theirs, " +
         std::to_string(a.YourChanges()) + " yours, " + std::to_string(a.BothChanges()) +
         " both, " + std::to_string(a.Conflicts()) + " conflicting\n");
  MergeChoice choice;
  ResolveIo io = UserIo(c);
  io.fileType = WorkspaceFileType(type);
  ChooseMerge(how, m->path, a, io, &choice, e);
  AnswerMerge(r, c, *m, choice, type, e);
}

}  // namespace

const RpcFunction* ClientFunctions() {
  static const RpcFunction table[] = {
      {"client-Message", Message},
      {"client-OutputInfo", OutputInfo},
      {"client-OutputError", OutputError},
      {"client-HandleError", HandleError},
      {"client-OutputText", OutputRaw},
      {"client-OutputBinary", OutputRaw},
      {"client-OutputData", OutputData},
      {"client-FstatInfo", FstatInfo},
      {"client-ErrorPause", ErrorPause},
      {"client-Prompt", Prompt},
      {"client-SetPassword", ClientSetPassword},
      {"client-EditData", EditData},
      {"client-InputData", InputData},
      {"client-OpenFile", OpenFile},
      {"client-WriteFile", WriteFile},
      {"client-CloseFile", CloseFile},
      {"client-DeleteFile", DeleteFile},
      {"client-ChmodFile", ChmodFile},
      {"client-CheckFile", CheckFile},
      {"client-OpenDiff", OpenDiff},
      {"client-WriteDiff", WriteDiff},
      {"client-CloseDiff", CloseDiff},
      {"client-OpenMerge2", OpenMerge2},
      {"client-OpenMerge3", OpenMerge},
      {"client-WriteMerge", WriteMerge},
      {"client-CloseMerge", CloseMerge},
      {"client-SendFile", SendFile},
      {"client-Ack", Ack},
      {"client-Crypto", ClientCrypto},
      {"release", Release},
      {"release2", Release},
      {"funcHandler", Unknown},
      {"errorHandler", OnError},
      {nullptr, nullptr},
  };
  return table;
}
