// A bare protocol client for the server's end-to-end tests: it speaks the
// message framing directly over a socket (or any pair of descriptors), so
// tests can send exactly the messages a misbehaving or old client would.
//
//   WireClient c;
//   ASSERT_TRUE(c.ConnectTcp(server.Port()));
//   WireOutcome o = c.Command("user-info", {{"user", "tester"}}, {});
//   EXPECT_TRUE(o.released);
//
// Frame: check byte (XOR of the four length bytes), body length (4 bytes,
// little-endian), body.  Body: per variable the name, NUL, the value length
// (4 bytes, little-endian), the value and a NUL; unnamed arguments have an
// empty name; "func" comes last.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <string.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using WireVars = std::vector<std::pair<std::string, std::string>>;

// A socket listening on a loopback port the kernel chose; closed when the
// object goes away.  A socket that cannot be made, bound or set listening
// fails the test (fd() is -1 and port() 0 then).
//
//   LoopbackListener l;          // backlog 4
//   ASSERT_TRUE(l.Ok());
//   ... connect to l.Address() ("127.0.0.1:<port>") ...
class LoopbackListener {
 public:
  // backlog: the length of the queue of connections not yet accepted (0
  // makes a listener whose queue is full after one).
  explicit LoopbackListener(int backlog = 4, bool listening = true) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) {
      ADD_FAILURE() << "socket: " << strerror(errno);
      return;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (bind(fd_, (sockaddr*)&sa, sizeof(sa)) != 0 || (listening && listen(fd_, backlog) != 0) ||
        getsockname(fd_, (sockaddr*)&sa, &len) != 0) {
      ADD_FAILURE() << "a loopback listener: " << strerror(errno);
      Close();
      return;
    }
    port_ = ntohs(sa.sin_port);
  }
  ~LoopbackListener() { Close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool Ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  sockaddr_in SocketAddress() const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port_);
    return sa;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port the kernel just handed out (free again once this
// returns); 0 (and a test failure) when none could be had.
inline int FreeLoopbackPort() {
  LoopbackListener bound(0, false);
  return bound.port();
}

struct WireMsg {
  WireVars vars;  // named variables in order (func included)
  std::vector<std::string> args;
  std::string func;

  const std::string* Get(const std::string& name) const {
    for (const auto& [n, v] : vars)
      if (n == name) return &v;
    return nullptr;
  }
  // The text of a client-Message (dictionary form) or of the older output
  // functions: each fmtN expanded with the message's variables (plain
  // %name% placeholders), most recent first, one per line.
  std::string Text() const {
    if (func != "client-Message") {
      const std::string* d = Get("data");
      return d ? *d : "";
    }
    int n = 0;
    while (Get("fmt" + std::to_string(n))) n++;
    std::string out;
    for (int i = n - 1; i >= 0; i--) {
      const std::string& f = *Get("fmt" + std::to_string(i));
      for (size_t p = 0; p < f.size();) {
        size_t q = f[p] == '%' ? f.find('%', p + 1) : std::string::npos;
        if (q != std::string::npos) {
          const std::string* v = Get(f.substr(p + 1, q - p - 1));
          if (v) out += *v;
          p = q + 1;
        } else {
          out += f[p++];
        }
      }
      if (i > 0) out += "\n";
    }
    return out;
  }
};

struct WireOutcome {
  bool released = false;           // the server invoked "release"
  std::vector<WireMsg> messages;   // every client-... call received
  std::string AllText() const {
    std::string t;
    for (const auto& m : messages) t += m.Text() + "\n";
    return t;
  }
};

class WireClient {
 public:
  ~WireClient() { Close(); }

  // Whether something listens on the loopback port (the connection is
  // closed again at once).
  static bool Answers(int port) {
    WireClient probe;
    return probe.ConnectTcp(port);
  }

  // rcvbuf, when above 0: the socket's receive buffer, set before
  // connecting (a small one keeps the server's bytes queued on its side).
  // source, when given: the local address to connect from (another
  // loopback address, such as "127.0.0.2", stands for another machine).
  bool ConnectTcp(int port, int rcvbuf = 0, const char* source = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (source) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
          bind(fd, (sockaddr*)&from, sizeof from) < 0) {
        close(fd);
        return false;
      }
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port);
    if (connect(fd, (sockaddr*)&sa, sizeof sa) < 0) {
      close(fd);
      return false;
    }
    rfd_ = wfd_ = fd;
    return true;
  }
  void UseFds(int rfd, int wfd) { rfd_ = rfd, wfd_ = wfd; }
  // A slow reader: every read takes at most `bytes` and is followed by a
  // pause of pauseMs.
  void Throttle(int bytes, int pauseMs) { readMax_ = bytes, pauseMs_ = pauseMs; }
  // Closes the sending side only (the server reads the end of the
  // stream) while what the server sends can still be read.
  void HalfClose() {
    if (wfd_ >= 0) shutdown(wfd_, SHUT_WR);
  }
  void Close() {
    if (rfd_ >= 0) close(rfd_);
    if (wfd_ >= 0 && wfd_ != rfd_) close(wfd_);
    rfd_ = wfd_ = -1;
  }

  void Send(const std::string& func, const WireVars& vars,
            const std::vector<std::string>& args = {}) {
    SendRaw(Frame(Body(vars, func, args)));
  }

  // One message body: the unnamed arguments, the variables in order,
  // "func" last.
  static std::string Body(const WireVars& vars, const std::string& func,
                          const std::vector<std::string>& args = {}) {
    std::string body;
    auto put = [&](const std::string& n, const std::string& v) {
      body += n;
      body += '\0';
      uint32_t len = (uint32_t)v.size();
      for (int i = 0; i < 4; i++) body += (char)((len >> (8 * i)) & 0xff);
      body += v;
      body += '\0';
    };
    for (const auto& a : args) put("", a);
    for (const auto& [n, v] : vars) put(n, v);
    put("func", func);
    return body;
  }

  // Reads one message; false on end of stream, damage or timeout.
  bool Receive(WireMsg* m, int timeoutMs = 10000) {
    unsigned char h[5];
    if (!ReadFull((char*)h, 5, timeoutMs)) return false;
    if ((h[1] ^ h[2] ^ h[3] ^ h[4]) != h[0]) return false;
    uint32_t len = h[1] | (h[2] << 8) | (h[3] << 16) | ((uint32_t)h[4] << 24);
    std::string body(len, '\0');
    if (len && !ReadFull(body.data(), (int)len, timeoutMs)) return false;
    *m = WireMsg();
    for (size_t p = 0; p < body.size();) {
      size_t nul = body.find('\0', p);
      if (nul == std::string::npos || nul + 5 > body.size()) return false;
      std::string name = body.substr(p, nul - p);
      const unsigned char* l = (const unsigned char*)body.data() + nul + 1;
      uint32_t vl = l[0] | (l[1] << 8) | (l[2] << 16) | ((uint32_t)l[3] << 24);
      if (nul + 5 + vl + 1 > body.size()) return false;
      std::string value = body.substr(nul + 5, vl);
      p = nul + 5 + vl + 1;
      if (name.empty())
        m->args.push_back(value);
      else
        m->vars.emplace_back(name, value);
      if (name == "func") m->func = value;
    }
    return true;
  }

  // Writes bytes as they are (a damaged or hand-made frame).  A server
  // that has closed the connection makes the write fail, never raise
  // SIGPIPE in the test.
  void SendRaw(const std::string& bytes) {
    for (size_t off = 0; off < bytes.size();) {
      ssize_t w = send(wfd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (w < 0 && errno == ENOTSOCK) w = write(wfd_, bytes.data() + off, bytes.size() - off);
      if (w <= 0) return;
      off += (size_t)w;
    }
  }
  // A frame around a body.
  static std::string Frame(const std::string& body) {
    uint32_t len = (uint32_t)body.size();
    unsigned char h[5];
    for (int i = 0; i < 4; i++) h[1 + i] = (unsigned char)((len >> (8 * i)) & 0xff);
    h[0] = h[1] ^ h[2] ^ h[3] ^ h[4];
    return std::string((const char*)h, 5) + body;
  }
  // True when the peer closes the connection within timeoutMs (whatever
  // it sends before is read and dropped).
  bool ClosedWithin(int timeoutMs) {
    char buf[4096];
    for (;;) {
      pollfd pf{rfd_, POLLIN, 0};
      if (poll(&pf, 1, timeoutMs) <= 0) return false;
      ssize_t r = read(rfd_, buf, sizeof buf);
      if (r <= 0) return true;
    }
  }

  // The server's handshake message ("protocol").
  bool ReadProtocol(WireMsg* m, int timeoutMs = 10000) {
    return Receive(m, timeoutMs) && m->func == "protocol";
  }

  // The opening of every connection: connects to the server's port, reads
  // its protocol message (into *server when given) and sends the client's.
  bool Handshake(int port, const WireVars& protocol = {{"client", "60"}, {"api", "60"}},
                 WireMsg* server = nullptr) {
    return ConnectTcp(port) && Greet(protocol, server);
  }
  // The same on a connection already made (a socket pair, a child's pipes).
  bool Greet(const WireVars& protocol = {{"client", "60"}, {"api", "60"}},
             WireMsg* server = nullptr) {
    WireMsg m;
    if (!ReadProtocol(server ? server : &m)) return false;
    Send("protocol", protocol);
    return true;
  }

  // Reads until a call named func (into *m), answering flow control on the
  // way; false when the stream ends first, or nothing comes for timeoutMs.
  bool Until(const std::string& func, WireMsg* m, int timeoutMs = 10000) {
    while (Receive(m, timeoutMs)) {
      if (m->func == func) return true;
      if (m->func == "flush1") AnswerFlush(*m);
    }
    return false;
  }

  // Sends the client's protocol variables, then the command; answers flow
  // control and collects every client-... call until "release" (answered
  // with "release") or the end of the stream.
  WireOutcome Command(const std::string& func, const WireVars& vars,
                      const std::vector<std::string>& args = {},
                      const WireVars& protocol = {{"client", "60"}, {"api", "60"}}) {
    Send("protocol", protocol);
    Send(func, vars, args);
    return Collect();
  }

  // handle, when given, sees every other call first and returns true for
  // one it answered itself (a challenge, a confirmation); those are not
  // collected.
  WireOutcome Collect(const std::function<bool(const WireMsg&)>& handle = nullptr) {
    WireOutcome o;
    WireMsg m;
    while (Receive(&m)) {
      if (m.func == "flush1") {
        AnswerFlush(m);
      } else if (m.func == "release") {
        o.released = true;
        Send("release", {});
        break;
      } else if (m.func != "protocol" && !(handle && handle(m))) {
        o.messages.push_back(m);
      }
    }
    return o;
  }

 private:
  // flush2 with the variables of the flush1 it answers.
  void AnswerFlush(const WireMsg& m) {
    WireVars back;
    for (const auto& [n, v] : m.vars)
      if (n != "func" && n != "data") back.emplace_back(n, v);
    Send("flush2", back);
  }
  bool ReadFull(char* p, int n, int timeoutMs) {
    while (n > 0) {
      pollfd pf{rfd_, POLLIN, 0};
      if (poll(&pf, 1, timeoutMs) <= 0) return false;
      ssize_t r = read(rfd_, p, (size_t)(readMax_ > 0 && n > readMax_ ? readMax_ : n));
      if (r <= 0) return false;
      p += r;
      n -= (int)r;
      if (pauseMs_ > 0) poll(nullptr, 0, pauseMs_);
    }
    return true;
  }
  int rfd_ = -1;
  int wfd_ = -1;
  int readMax_ = 0;  // Throttle
  int pauseMs_ = 0;
};

// The caller variables every command needs.
inline WireVars CallerVars(const std::string& user = "tester") {
  return {{"client", "tester-ws"}, {"cwd", "/tmp"}, {"os", "UNIX"}, {"user", user}};
}
