#include "net/netendpoint.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "net/msgnet.h"
#include "net/nettcptransport.h"
#include "support/debug.h"

void NetIgnoreSigPipe() { signal(SIGPIPE, SIG_IGN); }

namespace {
// Pending connections the kernel holds for us.  With a short queue (10) a
// burst of a few dozen clients overflows it while the server forks, and the
// kernel then resets some of those connections after they were accepted on
// the client's side; 128 absorbs a burst of hundreds.
constexpr int kListenBacklog = 128;

// Keep-alive probes for a vanished peer, and no Nagle delay: the protocol's
// small flow-control messages would otherwise wait for delayed
// acknowledgements and stall every window.  A send buffer of its own
// (kSendBuffer asked; the kernel may grant less) sizes the flow-control
// window: the RPC layer keeps at most half of what the kernel grants
// unacknowledged, so its writes never wait on the peer, and a larger
// buffer lets that window cover a long round trip.
constexpr int kSendBuffer = 2 << 20;
void TuneSocket(int fd) {
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  int size = kSendBuffer;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Whether a connected socket reached itself.  With no server listening on
// a port in the kernel's ephemeral range, the port the kernel picks for
// the connecting socket can be that same port, and the connection then
// opens onto itself: the client would read its own request back and wait
// for an answer that never comes.
bool ConnectedToItself(int fd) {
  sockaddr_in local{}, peer{};
  socklen_t localLen = sizeof(local), peerLen = sizeof(peer);
  if (getsockname(fd, (sockaddr*)&local, &localLen) < 0 ||
      getpeername(fd, (sockaddr*)&peer, &peerLen) < 0)
    return false;
  return local.sin_family == peer.sin_family && local.sin_port == peer.sin_port &&
         local.sin_addr.s_addr == peer.sin_addr.s_addr;
}
}  // namespace

NetEndPoint* NetEndPoint::Create(const char* portText) {
  StrRef text(portText);
  const char* colon = std::strchr(portText, ':');
  bool prefixed = !colon || colon - portText == 3;
  StrRef rest = colon ? StrRef(colon + 1) : text;
  if (prefixed && std::strncmp(portText, "rsh", 3) == 0) return new NetStdioEndPoint(rest);
  if (prefixed && std::strncmp(portText, "tcp", 3) == 0) return new NetTcpEndPoint(rest);
  return new NetTcpEndPoint(text);
}

// NetTcpEndPoint

NetTcpEndPoint::NetTcpEndPoint(const StrPtr& address) { address_.Set(address); }

NetTcpEndPoint::~NetTcpEndPoint() { StopListening(); }

bool NetTcpEndPoint::ParseAddress(const StrPtr& address, sockaddr_in* sa, Error* e) {
  StrBuf host, port;
  const char* colon = std::strchr(address.Text(), ':');
  if (colon) {
    host.Set(address.Text(), (int)(colon - address.Text()));
    port.Set(colon + 1);
  } else {
    port.Set(address);
  }
  *sa = sockaddr_in{};
  sa->sin_family = AF_INET;

  if (port.Length() && isdigit((unsigned char)port[0])) {
    // Digits only, at most 65535 (0: any free port): never a number cut
    // down to 16 bits.
    long n = 0;
    bool ok = port.Length() <= 5;
    for (int i = 0; ok && i < port.Length(); i++) {
      ok = isdigit((unsigned char)port[i]) != 0;
      n = n * 10 + (port[i] - '0');
    }
    if (!ok || n > 65535) {
      e->Set(MsgNet::BadPort) << port;
      return false;
    }
    sa->sin_port = htons((uint16_t)n);
  } else {
    servent* s = port.Length() ? getservbyname(port.Text(), "tcp") : nullptr;
    if (!s) {
      e->Set(MsgNet::ServiceUnknown) << port;
      return false;
    }
    sa->sin_port = (uint16_t)s->s_port;
  }

  if (host.IsEmpty()) {
    sa->sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  bool numeric = true;
  for (int i = 0; i < host.Length(); i++)
    if (!isdigit((unsigned char)host[i]) && host[i] != '.') numeric = false;
  if (numeric && inet_pton(AF_INET, host.Text(), &sa->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (numeric || getaddrinfo(host.Text(), nullptr, &hints, &res) != 0 || !res) {
    e->Set(MsgNet::HostUnknown) << host;
    return false;
  }
  sa->sin_addr = ((sockaddr_in*)res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

StrBuf NetTcpEndPoint::GetAddress(int flags) {
  if (listenFd_ < 0) return StrBuf("unknown");
  return NetSocketAddress(listenFd_, false, flags);
}

void NetTcpEndPoint::Listen(Error* e) {
  sockaddr_in sa;
  if (!ParseAddress(address_, &sa, e)) {
    e->Set(MsgNet::TcpListen) << address_;
    return;
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    e->Sys("socket", address_);
    e->Set(MsgNet::TcpListen) << address_;
    return;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (bind(fd, (sockaddr*)&sa, sizeof(sa)) < 0 || listen(fd, kListenBacklog) < 0) {
    e->Sys("bind", address_);
    e->Set(MsgNet::TcpListen) << address_;
    close(fd);
    return;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  NetIgnoreSigPipe();
  listenFd_ = fd;
  if (DebugLevel(DebugArea::net) > 0)
    DebugTrace("NetTcpEndPoint %s listening\n", GetAddress(NET_ADDR_PORT).Text());
}

void NetTcpEndPoint::StopListening() {
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

NetTransport* NetTcpEndPoint::Accept(Error* e) {
  if (DebugLevel(DebugArea::net) > 4) DebugTrace("NetTcpEndpoint accept on %d\n", listenFd_);
  int fd;
  do {
    fd = listenFd_ < 0 ? (errno = EBADF, -1) : accept(listenFd_, nullptr, nullptr);
  } while (fd < 0 && errno == EINTR && listenFd_ >= 0);
  if (fd < 0) {
    e->Sys("accept", "socket");
    e->Set(MsgNet::TcpAccept);
    return nullptr;
  }
  TuneSocket(fd);
  return new NetTcpTransport(fd);
}

NetTransport* NetTcpEndPoint::Connect(Error* e) {
  sockaddr_in sa;
  if (!ParseAddress(address_, &sa, e)) {
    e->Set(MsgNet::TcpConnect) << address_;
    return nullptr;
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    e->Sys("socket", address_);
    e->Set(MsgNet::TcpConnect) << address_;
    return nullptr;
  }
  if (DebugLevel(DebugArea::net) > 4) DebugTrace("NetTcpEndpoint connect on %d\n", fd);
  if (localPort_ > 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = sa.sin_addr.s_addr;
    local.sin_port = htons((uint16_t)localPort_);
    int one = 1;  // the port may still hold an earlier connection's end
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(fd, (sockaddr*)&local, sizeof(local)) < 0) {
      e->Sys("bind", address_);
      e->Set(MsgNet::TcpConnect) << address_;
      close(fd);
      return nullptr;
    }
  }
  int r;
  if (connectMillis_ > 0) {
    // Non-blocking connect, waited for with poll, so an address that
    // never answers costs at most the timeout.
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    r = connect(fd, (sockaddr*)&sa, sizeof(sa));
    if (r < 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n;
      do {
        n = poll(&p, 1, connectMillis_);
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        close(fd);
        StrBuf secs;
        secs.AppendInt((connectMillis_ + 999) / 1000);
        e->Set(MsgNet::TcpConnectTimeout) << address_ << secs;
        return nullptr;
      }
      int err = 0;
      socklen_t len = sizeof(err);
      if (n < 0) err = errno;
      else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
      r = err ? -1 : 0;
      if (err) errno = err;
    }
    if (r == 0) fcntl(fd, F_SETFL, flags);
  } else {
    do {
      r = connect(fd, (sockaddr*)&sa, sizeof(sa));
    } while (r < 0 && errno == EINTR);
  }
  // A socket that reached itself found no server: it is refused.
  if (r == 0 && ConnectedToItself(fd)) {
    r = -1;
    errno = ECONNREFUSED;
  }
  if (r < 0) {
    int err = errno;
    e->Sys("connect", address_);
    e->Set(MsgNet::TcpConnect) << address_;
    if (err == ECONNREFUSED) e->Set(MsgNet::TcpRefused) << address_;
    close(fd);
    return nullptr;
  }
  TuneSocket(fd);
  NetIgnoreSigPipe();
  return new NetTcpTransport(fd);
}

// NetStdioEndPoint

void NetStdioEndPoint::Listen(Error*) {
  NetIgnoreSigPipe();
  signal(SIGINT, SIG_IGN);
  // Nothing the server prints may reach the peer on descriptor 1.
  dup2(2, 1);
}

NetTransport* NetStdioEndPoint::Accept(Error*) { return new NetStdioTransport(0, 0); }

NetTransport* NetStdioEndPoint::Connect(Error* e) {
  // Split the command into words (at most 1024).
  StrBuf cmd(address_);
  std::vector<char*> argv;
  char* p = cmd.Value();
  while (*p && argv.size() < 1024) {
    while (*p == ' ' || *p == '\t') *p++ = 0;
    if (!*p) break;
    argv.push_back(p);
    while (*p && *p != ' ' && *p != '\t') p++;
  }
  argv.push_back(nullptr);

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) < 0) {
    e->Sys("socketpair", address_);
    return nullptr;
  }
  // A close-on-exec pipe tells whether the command started: an exec that
  // fails writes its errno there, one that succeeds closes it unwritten.
  int started[2];
  if (pipe2(started, O_CLOEXEC) < 0) {
    e->Sys("pipe", address_);
    close(sv[0]);
    close(sv[1]);
    return nullptr;
  }
  NetIgnoreSigPipe();
  pid_t pid = fork();
  if (pid < 0) {
    e->Sys("fork", address_);
    close(sv[0]);
    close(sv[1]);
    close(started[0]);
    close(started[1]);
    return nullptr;
  }
  if (pid == 0) {
    close(sv[0]);
    close(started[0]);
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    if (sv[1] > 1) close(sv[1]);
    int err = ENOENT;
    if (argv[0]) {
      execvp(argv[0], argv.data());
      err = errno;
    }
    (void)!write(started[1], &err, sizeof err);
    _exit(255);
  }
  close(sv[1]);
  close(started[1]);
  int err = 0;
  ssize_t got;
  while ((got = read(started[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(started[0]);
  if (got == (ssize_t)sizeof err) {
    close(sv[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    e->Sys("exec", StrRef(argv[0] ? argv[0] : ""), err);
    e->Set(MsgNet::RshStart) << address_;
    return nullptr;
  }
  fcntl(sv[0], F_SETFD, FD_CLOEXEC);
  return new NetStdioTransport(sv[0], sv[0], pid);
}
