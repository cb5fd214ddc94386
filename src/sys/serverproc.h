// Process-level system calls the server process needs: entering the root,
// forking, process groups, signals and reaping children.  Kept here so the
// server code above makes no system calls itself.
#pragma once

#include <functional>

#include "support/error.h"
#include "support/strbuf.h"

// chdir(dir); a failure adds the "chdir" system error.
void SysChdir(const StrPtr& dir, Error* e);

int SysGetPid();
// fork(): 0 in the child, the child's pid in the parent, -1 on failure.
int SysFork();
[[noreturn]] void SysExit(int status);
// setpgid(0, getpid()).
void SysBecomeGroupLeader();
bool SysIsGroupLeader();
// kill(-pgrp, sig) for our own process group.
void SysSignalGroup(int sig);

// Signal dispositions.
typedef void (*SysSignalHandler)(int);
// Without SA_RESTART: the signal interrupts a blocked system call.
void SysSignal(int sig, SysSignalHandler h);
// With SA_RESTART: interrupted system calls resume.
void SysSignalRestart(int sig, SysSignalHandler h);
void SysSignalDefault(int sig);
void SysSignalIgnore(int sig);
// Holds back (block true) or lets through (false) delivery of sig to this
// process; a signal that arrives while held back waits until let through.
void SysHoldSignal(int sig, bool block);

// waitpid(-1, WNOHANG): returns the pid of a finished child (0 none ready,
// -1 no children); *signalled receives the terminating signal or 0.
int SysReapOne(int* signalled);
// waitpid(-1) until it fails: waits for every child.
void SysWaitAll();

// Temporary files of a child that died without cleaning up: SysNoteTempDir
// remembers the directory temporary inputs go to ($TEMP, else $TMP, else
// /tmp); SysRemoveTempFilesOf removes every "tmp.<pid>.*" there.  The
// latter only makes async-signal-safe calls, so a SIGCHLD handler may use
// it.
void SysNoteTempDir();
void SysRemoveTempFilesOf(int pid);

// A child's list of temporary files it made elsewhere (an archive's new
// content beside it, from the moment its name is chosen until it is
// renamed into place or removed; sys/templist.h keeps the list):
// "<temp dir>/tmp.<pid>.renames", one path per line.  SysRemoveTempFilesOf
// removes the files it lists before the list itself, so nothing a killed
// child was writing or about to rename stays behind.
// Only a list owned by this user (not a link) is read, and only listed
// files named "tmp.<pid>." are removed.  SysSweepRenameLists does the same
// for the lists of every process that no longer exists (a whole server
// killed), at start-up.
void SysRenameListPath(int pid, char* out, size_t size);
void SysSweepRenameLists();

// Sleeps ms milliseconds (a signal may end it early).
void SysSleepMillis(int ms);

// The current local time as "%04d/%02d/%02d %02d:%02d:%02d".
StrBuf SysDateText();
long long SysNowSeconds();
long long SysNowMillis();
// CPU milliseconds (user + system) of this process so far.
long long SysCpuMillis();

// Fills buf with n bytes from the system's random source (getrandom), with
// no fallback: false (and the "getrandom" system error) when it fails.
bool SysRandomSecure(unsigned char* buf, int n, Error* e);
// SysRandomSecure for callers that cannot go on without the bytes (the
// server's secret, salts, connection keys): when the random source fails,
// the process stops with a message.  Bytes guessable from the time and the
// process id would make every key made from them guessable, so there is no
// weaker fallback.
void SysRandomBytes(unsigned char* buf, int n);

// Sleeps for ms milliseconds (resuming after signals).
void SysSleepMillis(long long ms);

// Read-modify-write of a small state file under an exclusive whole-file
// lock: the file (created 0600 when missing) is read whole, update()
// rewrites the text, and the new text replaces the old in place while the
// lock is held.  Files larger than maxBytes read as empty.
bool SysUpdateLockedFile(const StrPtr& path, int maxBytes,
                         const std::function<void(StrBuf* text)>& update, Error* e);

// What this machine tells of process pid, for recognising the records of
// processes that have died: exists is false when there is no such process
// or only its exit status is left (a zombie); sameProgram is 1 when it runs
// this process's executable, 0 when another one, -1 when that cannot be
// read (another user's process); startSeconds is when it started (seconds
// since the epoch), 0 when unknown.
struct SysProcessInfo {
  bool exists = false;
  int sameProgram = -1;
  long long startSeconds = 0;
};
SysProcessInfo SysProcessOf(int pid);

// Unbuffers standard output.
void SysUnbufferStdout();
