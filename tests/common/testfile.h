// Whole-file and text helpers for tests.  They use the C++ library
// directly, never the code under test, so a fault there cannot hide itself.
#pragma once

#include <string>

// Writes `data` as the whole file (created or truncated); a failure fails
// the test.
void WriteFile(const std::string& path, const std::string& data);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Makes the directory `path` and any missing parents (an existing one is
// fine); a failure fails the test.  mode, when given, becomes the
// permission bits of `path` itself (0700 for a private directory).
void MakeDirs(const std::string& path, int mode = -1);
// Whether a name exists at `path` (a symbolic link counts, even one whose
// target is missing).
bool Exists(const std::string& path);
// The path the descriptor `fd` of this process was opened with (from
// /proc; " (deleted)" follows a removed file's), or "?".
std::string FdPath(int fd);
// `text` without the journal's transaction markers (their process id and
// time differ from run to run).
std::string WithoutMarkers(const std::string& text);
// `text` with the first occurrence of `from` replaced by `to`; a `from`
// that does not occur fails the test (and leaves the text as it was).
std::string ReplaceFirst(std::string text, const std::string& from, const std::string& to);
// Writes a shell script (the lines of body after "#!/bin/sh") at `path`
// and makes it executable (0755); its path.  A failure fails the test.
std::string WriteScript(const std::string& path, const std::string& body);
// Whether `part` occurs in `text`.
inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
// The permission bits (07777) of `path`, or -1 when it cannot be read.
int ModeOf(const std::string& path);
// The MD5 digest of `bytes` as 32 upper-case hex digits (the form the
// server stores and reports), computed with OpenSSL.
std::string Md5Digest(const std::string& bytes);
