#include "sys/shell.h"

#include <sys/wait.h>

#include <cstdlib>

int SysRunShell(const StrPtr& command, Error* e) {
  int raw = std::system(command.Text());
  if (raw == -1) {
    e->Sys("system", command);
    return 255;
  }
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return 255;
}
