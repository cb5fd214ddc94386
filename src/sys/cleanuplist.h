// CleanupList: the process-wide list of every live FileSys, kept so that
// an interrupt can remove the temporary files still marked delete-on-close.
//
// A FileSys joins the list in its constructor and leaves it in its
// destructor (an intrusive doubly-linked list: O(1) both ways, and walkable
// from a signal handler without allocating).  The list is process-wide and
// unsynchronised; objects are not shared between threads.
//
// The SIGINT handler is installed when the first FileSys is made, unless a
// handler other than the default or "ignore" is already in place (then that
// one is left alone).  It closes the descriptor of every object marked
// delete-on-close and unlinks its files, then ends the process with status
// -1.  It does not flush buffers or finish compressed streams: those files
// are about to be removed, and only async-signal-safe calls are made.
#pragma once

class FileSys;

class CleanupList {
 public:
  static void Add(FileSys* f);
  static void Remove(FileSys* f);
  static int Count();
  // Closes and unlinks every object marked delete-on-close (what the
  // interrupt handler does before exiting).
  static void RemoveTemporaries();
  // Installs the SIGINT handler unless another one is already set.
  static void InstallHandler();
};
