// What kx does with one merged file of a resolve: the server streams the
// merge (MergeAssembler) and names the mode in "mergeHow"; the answer goes
// back to the server as dm-ResolvedFile ("mergeHow" theirs, yours, merged
// or edit, and the digest of the file written) or dm-ResolvedFailed.
//
// Modes that decide alone:
//   theirs  their text                      yours   the file as it is
//   auto    skip with conflicts; theirs when yours did not change, yours
//           when theirs did not, else the merge (skipped too when -v put
//           its changes between markers)
//   force   as auto, but a merge with conflicts (or -v's markers) is taken
//           with its markers (answered "edit": the text is no clean merge)
//   safe    only a file changed on one side: theirs or yours; else skip
// The mode "none" asks the user, one line per answer from standard input:
//   at / ay / am   accept theirs, yours, the merge (am refuses a merge with
//                  conflicts or -v's markers: edit it, or force it with af)
//   af             accept the merge with its conflict markers
//   e              edit the merge (markers included) in the editor; ae then
//                  accepts the edited text
//   d, dt, dy      differences yours -> merge, base -> theirs, base -> yours
//   s              skip the file;  ?  help
// An empty line takes the suggestion shown in brackets; the end of input
// skips (so no answer is ever waited for when the input is not a
// terminal).  The editor is ResolveIo::editor; without a terminal it is
// started only when the user chose one (KXEDITOR).
//
// A two-way merge (no base: a baseless integration, or files that are not
// text) has only theirs and yours: "theirs" and "yours" take them, the
// merging modes skip, and "none" asks
//   at / ay        accept theirs, yours
//   d              differences theirs -> yours (text files only)
//   s              skip the file (also an empty line);  ?  help
#pragma once

#include <functional>
#include <string>

#include "mergeassembler.h"
#include "support/error.h"
#include "sys/filesys.h"

struct MergeChoice {
  std::string answer;  // "theirs", "yours", "merged", "edit"; empty: skip
  std::string text;    // the new content, when write
  bool write = false;
};

struct ResolveIo {
  // The next line the user typed (without its newline); false at the end
  // of input or when reading fails.
  std::function<bool(std::string* line)> readLine;
  std::function<void(const std::string&)> out;  // what the user is shown
  std::string editor;
  bool editorChosen = false;  // may run without a terminal
  bool terminal = false;      // standard input is a terminal
  // How the file being edited is written for the editor and read back:
  // the workspace's line ends (LFT_BINARY: as the text is).
  LocalFileType fileType = LFT_BINARY;
};

// Decides for the file at `path` (shown to the user).  Problems (an
// editor that failed) are reported through e as warnings; the choice is
// still made.
void ChooseMerge(const std::string& mode, const std::string& path, const MergeAssembler& a,
                 const ResolveIo& io, MergeChoice* out, Error* e);
// Decides a two-way merge of the file at `path`: `theirs` is the server's
// text; `yours` the workspace file's when the two can be compared as text
// (null otherwise: no diff is offered).
void ChooseTwoWay(const std::string& mode, const std::string& path, const std::string& theirs,
                  const std::string* yours, const ResolveIo& io, MergeChoice* out);
