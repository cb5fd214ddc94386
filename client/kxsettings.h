// Where kx finds its settings.  In increasing precedence: built-in
// defaults, the environment, the nearest configuration file, and the
// global command-line flags.
//
// Configuration file: ".kxconfig" (or the name in $KXCONFIG), looked for in
// the working directory and then in each directory above it; the first one
// found counts.  One setting per line, NAME=value (spaces around the name
// and the "=" are dropped; the value is the rest of the line).  Empty lines
// and lines beginning with "#" are skipped.  Only KX* names are taken
// (KXCONFIG itself excepted); other lines draw a warning naming the file
// and the line, and are ignored.  A file that another user owns, or that
// its group or others may write, is ignored with a warning: its settings
// would choose the server that gets the password and the editor command
// that runs.
//
// Names used: KXPORT (default "1666"), KXUSER (else $USER, else the login
// name of this process's user id), KXCLIENT (else the host name),
// KXPASSWD, KXEDITOR (else $EDITOR, else "vi"), KXTIMEOUT (seconds to wait
// for the server to say anything before giving up; default 600, 0 waits
// for ever).
#pragma once

#include <map>
#include <string>

#include "support/error.h"

class KxConfig {
 public:
  // Finds and reads the configuration file from dir upwards.  Lines that
  // are not settings add warnings to e; a file that cannot be read adds a
  // failure.
  void Load(const std::string& dir, Error* e);
  // Takes the settings of a configuration file's text (path_ names it in
  // the warnings).
  void Parse(const std::string& text, Error* e);
  // The value of name: the file's, else the environment's, else "".
  std::string Get(const char* name) const;
  // The file that was read, or "" when none was found.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::map<std::string, std::string> values_;
};

// The default seconds to wait for the server before giving up.
constexpr int kDefaultTimeout = 600;
