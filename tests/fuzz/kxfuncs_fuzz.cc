// The kx client functions against a random server: the input is read as a
// run of messages (a byte picks the function, then variables whose names
// come from a fixed list and whose values are input bytes), framed as a
// server would and fed to a KxClient working in a temporary workspace.
// Whatever the server sends, the client must not crash, must not touch a
// file outside its workspace, and must end when the messages end.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kxclient.h"
#include "rpc/rpcbuffer.h"
#include "rpc/rpctransport.h"

namespace {

const char* const kFunctions[] = {
    "client-Message",    "client-OutputInfo",  "client-OutputError", "client-HandleError",
    "client-OutputText", "client-OutputData",  "client-FstatInfo",   "client-ErrorPause",
    "client-Prompt",     "client-SetPassword", "client-EditData",    "client-InputData",
    "client-OpenFile",   "client-WriteFile",   "client-CloseFile",   "client-DeleteFile",
    "client-ChmodFile",  "client-CheckFile",   "client-OpenDiff",    "client-WriteDiff",
    "client-CloseDiff",  "client-OpenMerge3",  "client-WriteMerge",  "client-CloseMerge",
    "client-SendFile",   "client-Ack",         "client-Crypto",      "flush1",
    "flush2",            "compress2",          "release",            "client-Teleport",
    "client-OpenMerge2",
};
const char* const kNames[] = {
    "path",  "data",     "handle",  "type",     "perms",      "confirm",   "decline",
    "commit", "time",    "digest",  "open",     "write",      "clientRoot", "noclobber",
    "rmdir", "mergeHow", "bits",    "code0",    "fmt0",       "code1",     "fmt1",
    "level", "warning",  "token",   "fseq",     "rseq",       "himark",    "compare",
    "baseName", "theirName", "yourName", "mergeConfirm", "mergeDecline", "diffFlags", "",
    "theirType", "fileType", "fileSize",
};

std::string g_ws;

// Hands out the prepared bytes; what the client sends is dropped.
class InputTransport : public NetTransport {
 public:
  explicit InputTransport(std::string bytes) : bytes_(std::move(bytes)) {}
  StrBuf GetAddress(int) override { return StrBuf("fuzz"); }
  StrBuf GetPeerAddress(int) override { return StrBuf("fuzz"); }
  void Send(const char*, int, Error*) override {}
  int Receive(char* buf, int len, Error*) override {
    size_t n = bytes_.size() - pos_;
    if (n > (size_t)len) n = (size_t)len;
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return (int)n;
  }
  void Close() override {}
  void SetBreak(KeepAlive*) override {}
  int GetSendBuffering() override { return 4096; }
  bool IsAlive() override { return pos_ < bytes_.size(); }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

// Reads one length-prefixed piece of the input.
std::string Take(const uint8_t*& p, const uint8_t* end) {
  if (p >= end) return "";
  size_t n = *p++ % 64;
  if (n > (size_t)(end - p)) n = (size_t)(end - p);
  std::string s((const char*)p, n);
  p += n;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/kxfuzz.XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (!d) std::abort();
  // The workspace goes when the run ends (a run that crashes keeps it, to
  // look at).
  static std::string dir;
  dir = d;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  g_ws = std::string(d) + "/ws";
  std::filesystem::create_directories(g_ws);
  // No terminal to wait on, no output to keep.
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  setenv("TEMP", d, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string stream;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  for (int m = 0; p < end && m < 64; m++) {
    const char* func = kFunctions[*p++ % (sizeof kFunctions / sizeof *kFunctions)];
    RpcSendBuffer b;
    int vars = p < end ? *p++ % 8 : 0;
    for (int v = 0; v < vars && p < end; v++) {
      const char* name = kNames[*p++ % (sizeof kNames / sizeof *kNames)];
      std::string value = Take(p, end);
      b.SetVar(StrRef(name), StrRef(value.data(), (int)value.size()));
    }
    b.SetVar(StrRef("func"), StrRef(func));
    const StrBuf& body = b.Body();
    unsigned char h[RpcTransport::kHeaderSize];
    RpcTransport::MakeHeader((unsigned)body.Length(), h);
    stream.append((const char*)h, sizeof h);
    stream.append(body.Text(), (size_t)body.Length());
  }
  {
    ClientSettings s;
    s.cwd = g_ws;
    s.user = "u";
    s.client = "c";
    s.editor = "true";
    s.home = "/root";
    RpcHub hub;
    hub.Register(ClientFunctions());
    KxClient client(&hub, s);
    Error e;
    client.paths.SetRoot(g_ws, &e);
    client.ConnectTransport(new InputTransport(std::move(stream)), &e);
    client.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
    client.Disconnect();
  }
  // A fresh workspace now and then.
  static int runs = 0;
  if (++runs % 256 == 0) {
    std::error_code ec;
    std::filesystem::remove_all(g_ws, ec);
    std::filesystem::create_directories(g_ws, ec);
  }
  return 0;
}
