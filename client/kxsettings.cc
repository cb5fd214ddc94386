/*
 * Finds kx's configuration file and reads its settings: Load takes the name from KXCONFIG or uses
 * ".kxconfig", searching upward from the given directory when the name holds no slash. It reads
 * the file only when the user owns it, then Parse stores its KX-prefixed key=value lines. Get,
 * called after Load, prefers a non-empty file value over the environment.
 */
#include "kxsettings.h"

#include <stdlib.h>

#include "localfile.h"
#include "msgclient.h"
#include "sys/identity.h"

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  // Only the end drops '\r', so a CRLF line "KXPORT=1666\r" becomes "KXPORT=1666".
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string FromEnvironment(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

}  // namespace

void KxConfig::Load(const std::string& dir, Error* e) {
  std::string name = FromEnvironment("KXCONFIG");
  if (name.empty()) name = ".kxconfig";
  if (name.find('/') != std::string::npos) {
    // A path names the one file to read.
    if (FileExists(name)) path_ = name;
  } else {
    // From "/a/b" this tries "/a/b/.kxconfig", "/a/.kxconfig", then "/.kxconfig"; the first found
    // wins.
    for (std::string d = NormalisePath(dir);;) {
      std::string candidate = (d == "/" ? "" : d) + "/" + name;
      if (FileExists(candidate)) {
        path_ = candidate;
        break;
      }
      if (d == "/" || d.empty()) break;
      size_t slash = d.rfind('/');
      d = slash == 0 ? "/" : d.substr(0, slash);
    }
  }
  if (path_.empty()) return;
  // Settings choose the server that receives the password and the editor
  // command that runs: only a file of this user's own is read.
  if (!SysOwnFile(path_.c_str())) {
    e->Set(MsgClient::ConfigNotOwn) << path_.c_str();
    path_.clear();
    return;
  }

  std::string text;
  if (!ReadWholeFile(path_, &text, e)) return;
  Parse(text, e);
}

void KxConfig::Parse(const std::string& text, Error* e) {
  int lineNo = 0;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    lineNo++;
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t eq = t.find('=');
    std::string key = eq == std::string::npos ? "" : Trim(t.substr(0, eq));
    // A line without '=' gets an empty key and lands here; each bad line is reported through e and
    // skipped, and parsing goes on.
    if (key.size() < 3 || key.compare(0, 2, "KX") != 0 || key == "KXCONFIG" ||
        key.find_first_of(" \t") != std::string::npos) {
      e->Set(MsgClient::ConfigLine) << path_.c_str() << lineNo;
      continue;
    }
    std::string value = t.substr(eq + 1);
    size_t vb = value.find_first_not_of(" \t");
    // Blanks before the value are dropped; a repeated key keeps its last value.
    values_[key] = vb == std::string::npos ? "" : value.substr(vb);
  }
}

std::string KxConfig::Get(const char* name) const {
  auto it = values_.find(name);
  // A key set to an empty value in the file still falls back to the environment.
  if (it != values_.end() && !it->second.empty()) return it->second;
  return FromEnvironment(name);
}
