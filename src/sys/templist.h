// SysTempList: this process's list of its temporary files outside the
// temporary directory, the "<temp dir>/tmp.<pid>.renames" of
// sys/serverproc.h that the server reads to remove them when this process
// is killed (SysRemoveTempFilesOf) or found dead at start-up
// (SysSweepRenameLists).
//
// A temporary is listed from the moment its name is chosen, before the file
// exists (FileSys::MakeTempBeside), until it is renamed into place or
// removed; a batch that waits to rename it (SysSyncBatch::AddRename) holds
// it too.  Each holder adds the path once and drops it once: the path
// stays listed while any holder keeps it, and the list file goes when the
// last path is dropped.  A path's line is written when its first holder
// adds it; a dropped path's line stays until the list goes (removing a
// file that no longer exists does nothing).
//
// Nothing is listed until the temporary directory is known
// (SysNoteTempDir, which only the server calls): Add then returns false
// and the caller must not Drop.  Writing the list can fail (a full disk):
// that loses only the clean-up after a kill, never the temporary itself.
// A forked child starts with an empty list of its own.  Not for use from
// several threads at once.
#pragma once

#include "support/strbuf.h"

// Lists path for this process; false when there is no list to keep.
bool SysTempListAdd(const StrPtr& path);
// Gives up one holding of path, added before by SysTempListAdd.
void SysTempListDrop(const StrPtr& path);
