// DmSendRow: sends one row of a listing (users, clients, labels, jobs, ...).
// Without tagged output the row's message goes out as ordinary output.
// With tagged output (the client's "tag", kx -Z tag) the same facts go out
// as one record per row: each argument of the message under its own name
// (user, email, domainName, ...), through client-FstatInfo, so scripts read
// fields by name instead of parsing the line.  The row is cleared.
#pragma once

#include "dm/dmcommand.h"

void DmSendRow(DmCommand* cmd, Error* row);
