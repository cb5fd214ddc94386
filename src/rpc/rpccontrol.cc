// The control functions every connection understands.
#include <stdlib.h>

#include "rpc/rpc.h"
#include "sys/stdoutput.h"

struct RpcControl {
  static void Compress1(Rpc* r, Error*) {
    r->Invoke("compress2");
    if (!r->transport_) return;
    r->transport_->RecvCompression(&r->recvError_);
    r->transport_->SendCompression(&r->sendError_);
  }
  static void Compress2(Rpc* r, Error*) {
    if (r->transport_) r->transport_->RecvCompression(&r->recvError_);
  }
  // Writes "arg" and a newline to standard output; a failed write is
  // the call's error.
  static void Echo(Rpc* r, Error* e) {
    StrBuf line;
    if (const StrPtr* arg = r->GetVar("arg")) line.Append(*arg);
    line.Append("\n");
    SysWriteStdout(line, e);
  }
  static void Exit(Rpc*, Error*) { exit(1); }
  static void Flush1(Rpc* r, Error*) {
    StrRef n, v;
    for (int i = 0; r->GetVar(i, n, v); i++)
      if (n != "func" && n != "data") r->send_.SetVar(n, v);
    r->Invoke("flush2");
  }
  static void Flush2(Rpc* r, Error*) {
    if (const StrPtr* f = r->GetVar("fseq")) r->fseqUnacked_ -= f->Atoi();
    if (const StrPtr* s = r->GetVar("rseq")) r->rseqUnacked_ -= s->Atoi();
  }
  static void Protocol(Rpc*, Error*) {}
  static void Release(Rpc* r, Error*) { r->endDispatch_ = true; }
};

const RpcFunction* RpcTables::ControlTable() {
  static const RpcFunction table[] = {
      {"compress1", RpcControl::Compress1}, {"compress2", RpcControl::Compress2},
      {"flush1", RpcControl::Flush1},       {"flush2", RpcControl::Flush2},
      {"protocol", RpcControl::Protocol},   {"release", RpcControl::Release},
      {"release2", RpcControl::Release},    {nullptr, nullptr},
  };
  return table;
}

// "echo" and "exit" let the peer write to our standard output and end our
// process: a client may grant that to its server, a server never to a
// client.
const RpcFunction* RpcTables::ClientControlTable() {
  static const RpcFunction table[] = {
      {"echo", RpcControl::Echo},
      {"exit", RpcControl::Exit},
      {nullptr, nullptr},
  };
  return table;
}
