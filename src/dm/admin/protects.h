// protects [-a | -g group | -u user] [-h host] [-m] [files...]: the
// protection lines that apply to the caller (or to a user or group, or all
// of them with -a), optionally only those touching the files; -m prints
// the highest mode they grant instead.
#pragma once

#include "dm/dmcommand.h"

void DmCmdProtects(DmCommand* cmd, Error* e);
