/*
 * Keeps every live FileSys in an intrusive doubly linked list headed by a file-scope pointer. Add
 * pushes at the front and Remove unlinks in place. On SIGINT the handler walks the list, calls
 * RemoveOnSignal on delete-on-close objects, then calls _exit.
 */
#include "sys/cleanuplist.h"

#include <signal.h>
#include <unistd.h>

#include "sys/filesys.h"

namespace {

FileSys* head = nullptr;
bool handlerChecked = false;

}  // namespace

void CleanupList::Add(FileSys* f) {
  f->cleanupPrev_ = nullptr;
  f->cleanupNext_ = head;
  if (head) head->cleanupPrev_ = f;
  head = f;
  if (!handlerChecked) InstallHandler();
}

// An object with no predecessor that is not the head is not in the list, so the head is left
// unchanged.
void CleanupList::Remove(FileSys* f) {
  if (f->cleanupPrev_)
    f->cleanupPrev_->cleanupNext_ = f->cleanupNext_;
  else if (head == f)
    head = f->cleanupNext_;
  if (f->cleanupNext_) f->cleanupNext_->cleanupPrev_ = f->cleanupPrev_;
  f->cleanupPrev_ = f->cleanupNext_ = nullptr;
}

int CleanupList::Count() {
  int n = 0;
  for (FileSys* f = head; f; f = f->cleanupNext_) n++;
  return n;
}

void CleanupList::RemoveTemporaries() {
  for (FileSys* f = head; f; f = f->cleanupNext_)
    if (f->IsDeleteOnClose()) f->RemoveOnSignal();
}

static void OnInterrupt(int) {
  CleanupList::RemoveTemporaries();
  // _exit skips atexit handlers and stdio flushing.
  _exit(-1);
}

void CleanupList::InstallHandler() {
  handlerChecked = true;
  struct sigaction old;
  if (sigaction(SIGINT, nullptr, &old) != 0) return;
  // Only a plain default or ignore disposition is replaced. A handler set with SA_SIGINFO, or any
  // other handler, is kept.
  if (!(old.sa_flags & SA_SIGINFO) && (old.sa_handler == SIG_DFL || old.sa_handler == SIG_IGN)) {
    struct sigaction sa = {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
  }
}

// Installed at process start-up when this library is part of the program.
[[maybe_unused]] static const bool installedAtStart = (CleanupList::InstallHandler(), true);
