// A trigger's command line with values a caller chose: the input is the
// command line (up to the first \x01), then variables, each "name=value"
// and separated by \x01 (values may hold anything else: blanks, quotes,
// shell characters, NULs, a leading "-").  Building the arguments must
// refuse or succeed, and on success:
// - no argument holds a NUL, and an argument begins with "-" only where the
//   line's own text puts one there;
// - the values decide nothing about the shape: the same line with every
//   non-empty value replaced by a plain word gives as many arguments, and
//   a shell's script (the word after -c) is the same text.
// Nothing is run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "policy/trigger.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string in((const char*)data, size);
  size_t cut = in.find('\x01');
  std::string line = in.substr(0, cut);
  StrBufDict vars, plain;
  while (cut != std::string::npos) {
    size_t next = in.find('\x01', cut + 1);
    std::string pair =
        in.substr(cut + 1, next == std::string::npos ? std::string::npos : next - cut - 1);
    cut = next;
    size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0 || pair.find('%') < eq) continue;
    StrRef name(pair.data(), (int)eq);
    StrRef value(pair.data() + eq + 1, (int)(pair.size() - eq - 1));
    if (vars.GetVar(name)) continue;
    vars.SetVar(name, value);
    plain.SetVar(name, value.Length() ? StrRef("v") : StrRef(""));
  }

  StrBuf expanded = TriggerExpand(StrRef(line.data(), (int)line.size()), &vars);
  (void)expanded;

  std::vector<StrBuf> argv, shape;
  Error e, pe;
  int script = -1, shapeScript = -1;
  bool ok = TriggerArgv(StrRef(line.data(), (int)line.size()), &vars, &argv, &e, &script);
  Check(ok != e.Test());
  if (!ok) return 0;
  // (A NUL the line itself holds is the line's.)
  bool lineNul = line.find('\0') != std::string::npos;
  for (const StrBuf& a : argv)
    Check(lineNul || memchr(a.Text(), 0, (size_t)a.Length()) == nullptr);

  // The comparison holds where the line itself fixes the program and the
  // options: a value inside the program's name or inside an option word is
  // the line's own choice.
  bool fixed = true;
  {
    const char* p = line.c_str();
    bool first = true;
    while (*p) {
      while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
      const char* w = p;
      while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') p++;
      if (p == w) break;
      std::string word(w, (size_t)(p - w));
      bool hasVar = word.find('%') != std::string::npos;
      if (hasVar && (first || word[0] == '-' || word[0] == '+')) fixed = false;
      first = false;
    }
  }
  if (!fixed || lineNul) return 0;
  Check(TriggerArgv(StrRef(line.data(), (int)line.size()), &plain, &shape, &pe, &shapeScript));
  Check(argv.size() == shape.size());
  Check(script == shapeScript);
  if (script >= 0) Check(argv[(size_t)script] == shape[(size_t)script]);
  for (size_t i = 0; i < argv.size(); i++)
    if (argv[i].Length() && argv[i][0] == '-') Check(shape[i].Length() && shape[i][0] == '-');
  return 0;
}
