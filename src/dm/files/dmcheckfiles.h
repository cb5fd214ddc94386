// DmCheckFiles: asking the client whether workspace files still hold the
// revisions they came from.  One client-CheckFile request goes out per file
// (its local path, type and the revision's digest), each answered by a
// call-back that names the file by number; a closing client-Ack asks for a
// last call-back that carries the "done" variable.  The command's state
// lives in the connection's handle table under the handle name until that
// last call-back.
//
// Contract: DmSendChecks installs the state, sends every request and the
// closing Ack and marks the command as awaiting call-backs.  In a
// call-back, DmCheckCallBack returns the state and the number of the file
// reported on; it returns null when the closing call-back came (the state
// is deleted) and null with MsgOpen::BadCallBack in e for anything a
// client should not send: no state, a "done" before every request went
// out, a number out of range.
#pragma once

#include <memory>
#include <vector>

#include "dm/dmcommand.h"
#include "support/lastchance.h"
#include "support/strbuf.h"

// The names of one command's exchange.
struct DmCheckNames {
  const char* handle;    // handle-table name and the "handle" variable
  const char* indexVar;  // the variable numbering the file ("compareIndex")
  const char* doneVar;   // the variable of the closing call-back
  const char* confirm;   // the call-back function ("server-CmpFile")
};

// One file to check.
struct DmCheckRequest {
  StrBuf path;                    // local path
  StrBuf type;                    // client type code (FileTypeClientCode)
  const unsigned char* digest;    // the revision's 16-byte digest
};

// A command's state during the exchange; derived by each command.
class DmCheckState : public LastChance {
 public:
  bool sending = false;  // requests still going out
  size_t count = 0;      // requests sent
};

void DmSendChecks(DmCommand* cmd, std::unique_ptr<DmCheckState> state, const StrPtr& clientRoot,
                  const std::vector<DmCheckRequest>& files, const DmCheckNames& names, Error* e);

DmCheckState* DmCheckCallBack(DmCommand* cmd, const DmCheckNames& names, long long* index,
                              Error* e);
