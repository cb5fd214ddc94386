#include "net/nettcptransport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "net/msgnet.h"
#include "sys/logsink.h"
#include "support/debug.h"

namespace {
long long MonotonicMillis() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}
}  // namespace

StrBuf NetSocketAddress(int fd, bool peer, int flags) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  int r = peer ? getpeername(fd, (sockaddr*)&ss, &len)
               : getsockname(fd, (sockaddr*)&ss, &len);
  if (r < 0 || ss.ss_family != AF_INET) return StrBuf("unknown");
  const sockaddr_in* sin = (const sockaddr_in*)&ss;
  StrBuf out;
  bool named = false;
  if (flags & NET_ADDR_NAME) {
    char host[NI_MAXHOST];
    if (getnameinfo((const sockaddr*)sin, sizeof(*sin), host, sizeof(host),
                    nullptr, 0, NI_NAMEREQD) == 0) {
      out.Append(host);
      named = true;
    }
  }
  if (!named) {
    const unsigned char* b = (const unsigned char*)&sin->sin_addr.s_addr;
    out << (int)b[0] << "." << (int)b[1] << "." << (int)b[2] << "." << (int)b[3];
  }
  if (flags & NET_ADDR_PORT) out << ":" << (int)ntohs(sin->sin_port);
  return out;
}

NetTcpTransport::NetTcpTransport(int fd) : fd_(fd), wfd_(fd) {
  if (DebugLevel(DebugArea::net) > 0)
    DebugTrace("NetTcpTransport %s connected to %s\n",
            GetAddress(NET_ADDR_PORT).Text(), GetPeerAddress(NET_ADDR_PORT).Text());
}

NetTcpTransport::NetTcpTransport(int rfd, int wfd, bool) : fd_(rfd), wfd_(wfd) {}

NetTcpTransport::~NetTcpTransport() { Close(); }

StrBuf NetTcpTransport::GetAddress(int flags) { return NetSocketAddress(fd_, false, flags); }

StrBuf NetTcpTransport::GetPeerAddress(int flags) { return NetSocketAddress(fd_, true, flags); }

void NetTcpTransport::Send(const char* buf, int len, Error* e) {
  lastRead_ = false;
  if (PastDeadline(e)) return;
  if (DebugLevel(DebugArea::net) > 4) DebugTrace("%s send %d bytes\n", kind_, len);
  if (stalled_) {
    e->Set(MsgNet::TcpSend);
    return;
  }
  iovec v{(void*)buf, (size_t)len};
  if (sendMs_ > 0 && wfd_ >= 0 && SendWithin(&v, 1, e)) return;
  ssize_t n = wfd_ < 0 ? -1 : write(wfd_, buf, (size_t)len);
  if (n != len) {
    if (n >= 0) errno = EPIPE;
    e->Sys("write", "socket");
    e->Set(MsgNet::TcpSend);
  }
}

// Steps *v past the n bytes a write took: whole pieces dropped, the piece
// it stopped in shortened.
static void SkipWritten(iovec** v, int* count, ssize_t n) {
  while (*count > 0 && (size_t)n >= (*v)->iov_len) {
    n -= (ssize_t)(*v)->iov_len;
    (*v)++;
    (*count)--;
  }
  if (*count > 0) {
    (*v)->iov_base = (char*)(*v)->iov_base + n;
    (*v)->iov_len -= (size_t)n;
  }
}
void NetTcpTransport::SendPair(const char* a, int na, const char* b, int nb, Error* e) {
  lastRead_ = false;
  if (PastDeadline(e)) return;
  if (DebugLevel(DebugArea::net) > 4) DebugTrace("%s send %d bytes\n", kind_, na + nb);
  if (stalled_) {
    e->Set(MsgNet::TcpSend);
    return;
  }
  iovec iov[2] = {{(void*)a, (size_t)na}, {(void*)b, (size_t)nb}};
  iovec* v = na > 0 ? iov : iov + 1;
  int count = na > 0 ? 2 : 1;
  if (sendMs_ > 0 && wfd_ >= 0 && SendWithin(v, count, e)) return;
  while (count > 0) {
    ssize_t n = wfd_ < 0 ? -1 : writev(wfd_, v, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EPIPE;
      e->Sys("write", "socket");
      e->Set(MsgNet::TcpSend);
      return;
    }
    // A partial write (a signal arrived meanwhile): go on with the rest.
    SkipWritten(&v, &count, n);
  }
}

// What this side sent and the peer has not taken (not acknowledged, for
// TCP), in bytes; -1 when the descriptor cannot tell (no socket).
static int Unacknowledged(int fd) {
  int q = 0;
  return ioctl(fd, TIOCOUTQ, &q) == 0 ? q : -1;
}

bool NetTcpTransport::SendWithin(iovec* v, int count, Error* e) {
  long long progress = MonotonicMillis();  // when the peer last took bytes
  int queued = -1;  // unacknowledged bytes at the last look (-1: unknown)
  while (count > 0 && v->iov_len == 0) v++, count--;
  while (count > 0) {
    msghdr m{};
    m.msg_iov = v;
    m.msg_iovlen = (size_t)count;
    ssize_t n = sendmsg(wfd_, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      progress = MonotonicMillis();
      queued = -1;
      SkipWritten(&v, &count, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOTSOCK) return false;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      if (n == 0) errno = EPIPE;
      e->Sys("sendmsg", "socket");
      e->Set(MsgNet::TcpSend);
      return true;
    }
    // No room: the peer takes bytes while its acknowledgements shrink the
    // queue, even before enough room opens for more.
    int q = Unacknowledged(wfd_);
    if (q >= 0 && queued >= 0 && q < queued) progress = MonotonicMillis();
    queued = q;
    long long idle = MonotonicMillis() - progress;
    if (idle >= sendMs_) {
      Stalled(e);
      return true;
    }
    if (PastDeadline(e)) return true;
    long long step = sendMs_ - idle < 500 ? sendMs_ - idle : 500;
    pollfd p{wfd_, POLLOUT, 0};
    if (poll(&p, 1, (int)step) < 0 && errno != EINTR) {
      e->Sys("poll", "socket");
      e->Set(MsgNet::TcpSend);
      return true;
    }
  }
  return true;
}

bool NetTcpTransport::WaitTaken(Error* e) {
  long long progress = MonotonicMillis();
  int queued = Unacknowledged(wfd_);
  while (queued > 0) {
    long long idle = MonotonicMillis() - progress;
    if (idle >= sendMs_) {
      Stalled(e);
      return false;
    }
    if (PastDeadline(e)) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, (int)(sendMs_ - idle < 500 ? sendMs_ - idle : 500));
    if (r != 0) return true;  // input, or a failure the read reports
    int q = Unacknowledged(wfd_);
    if (q < queued) progress = MonotonicMillis();
    queued = q;
  }
  return true;
}

// The peer took nothing for the send limit: the connection is closed (a
// later receive sees its end, Close resets it rather than leave the
// unsent bytes queued for a peer that does not read).
void NetTcpTransport::Stalled(Error* e) {
  stalled_ = true;
  lastRead_ = false;
  e->Set(MsgNet::TcpSendStalled) << (sendMs_ + 999) / 1000;
}

void NetTcpTransport::SetDeadline(long long ms) {
  deadline_ = ms > 0 ? ms : 0;
  long long left = deadline_ ? deadline_ - MonotonicMillis() : 0;
  deadlineSeconds_ = left > 0 ? (int)((left + 999) / 1000) : 0;
  // A send waits for the peer to read at most that long too.
  if (deadline_ && wfd_ >= 0) {
    timeval tv{left > 0 ? (time_t)(left / 1000) : 0, left > 0 ? (suseconds_t)(left % 1000) * 1000 : 1000};
    setsockopt(wfd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  }
}

bool NetTcpTransport::PastDeadline(Error* e) {
  if (!deadline_ || MonotonicMillis() < deadline_) return false;
  lastRead_ = false;  // the peer will not close first either
  e->Set(MsgNet::TcpDeadline) << deadlineSeconds_;
  return true;
}

// True when fd becomes readable (data, end of stream or an error) within
// ms milliseconds.
bool NetTcpTransport::WaitAny(int fd, int ms) {
  long long deadline = MonotonicMillis() + ms;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    long long left = deadline - MonotonicMillis();
    if (left < 0) left = 0;
    int r = poll(&p, 1, (int)left);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // the read reports it
  }
}

bool NetTcpTransport::WaitReadable(int rfd, Error* e) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (PastDeadline(e)) return false;
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(rfd, &rd);
    timeval tv{0, 500000};
    if (deadline_) {
      long long left = deadline_ - MonotonicMillis();
      if (left < 500) tv.tv_usec = (suseconds_t)(left > 0 ? left : 0) * 1000;
    }
    int r = select(rfd + 1, &rd, nullptr, nullptr, &tv);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) {
      e->Sys("select", "socket");
      e->Set(MsgNet::TcpRecv);
      return false;
    }
    if (break_ && !break_->IsAlive()) {
      e->Set(MsgNet::TcpRecvInterrupted);
      return false;
    }
    if (idleLimit_ > 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec - start.tv_sec >= idleLimit_) {
        lastRead_ = false;  // a silent peer will not close first either
        e->Set(MsgNet::TcpRecvIdle) << idleLimit_;
        return false;
      }
    }
  }
}

int NetTcpTransport::Receive(char* buf, int len, Error* e) {
  if (stalled_) return 0;  // closed for a peer that took nothing
  lastRead_ = true;
  if (fd_ < 0) {
    e->Set(MsgNet::TcpRecv);
    return -1;
  }
  if (sendMs_ > 0 && !WaitTaken(e)) return -1;
  if (receiveMs_ > 0 && !WaitAny(fd_, receiveMs_)) {
    e->Set(MsgNet::TcpRecvTimeout) << (receiveMs_ + 999) / 1000;
    return -1;
  }
  if ((break_ || idleLimit_ > 0 || deadline_) && !WaitReadable(fd_, e)) return -1;
  ssize_t n;
  do {
    n = read(fd_, buf, (size_t)len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    e->Sys("read", "socket");
    e->Set(MsgNet::TcpRecv);
    return -1;
  }
  if (DebugLevel(DebugArea::net) > 4) DebugTrace("%s recv %d bytes\n", kind_, (int)n);
  return (int)n;
}

bool NetTcpTransport::IsAlive() {
  if (fd_ < 0 || stalled_) return false;
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(fd_, &rd);
  timeval tv{0, 0};
  int r = select(fd_ + 1, &rd, nullptr, nullptr, &tv);
  if (r < 0) return false;
  if (r == 0) return true;
  int avail = 0;
  if (ioctl(fd_, FIONREAD, &avail) < 0) return false;
  return avail >= 1;
}

void NetTcpTransport::Close() {
  if (fd_ < 0) return;
  if (DebugLevel(DebugArea::net) > 0)
    DebugTrace("NetTcpTransport %s closing %s\n", GetAddress(NET_ADDR_PORT).Text(),
            GetPeerAddress(NET_ADDR_PORT).Text());
  if (DebugLevel(DebugArea::net) > 4) DebugTrace("NetTcpTransport lastRead=%d\n", lastRead_);
  if (stalled_ && wfd_ >= 0) {
    // Reset: what the peer did not take is dropped, not kept queued.  If
    // the option cannot be set, the close below is an ordinary one.
    linger off{1, 0};
    setsockopt(wfd_, SOL_SOCKET, SO_LINGER, &off, sizeof(off));
  }
  if (closeMs_ < 0 || stalled_) {
    // The input failed: nothing more is owed to this peer, not even a wait.
    close(fd_);
    if (wfd_ != fd_ && wfd_ >= 0) close(wfd_);
    fd_ = wfd_ = -1;
    return;
  }
  bool waited = !lastRead_ || closeMs_ <= 0 || WaitAny(fd_, closeMs_);
  if (!waited) {
    // Cut off after the close wait: the server says so in its log.
    Error cut;
    cut.Set(MsgNet::CloseWaitCut) << GetPeerAddress(NET_ADDR_PORT) << (closeMs_ + 999) / 1000;
    LogSink::Global()->Log(cut);
  }
  if (lastRead_ && waited) {
    // Let the peer close first so our last message is not cut off by a
    // reset; under an idle limit, wait no longer than the limit.
    Error ignored;
    if ((idleLimit_ == 0 && deadline_ == 0) || WaitReadable(fd_, &ignored)) {
      char c;
      while (read(fd_, &c, 1) < 0 && errno == EINTR) {
      }
    }
  }
  close(fd_);
  if (wfd_ != fd_ && wfd_ >= 0) close(wfd_);
  fd_ = wfd_ = -1;
}

int NetTcpTransport::GetSendBuffering() {
  int size = 0;
  socklen_t len = sizeof(size);
  if (wfd_ < 0 || getsockopt(wfd_, SOL_SOCKET, SO_SNDBUF, &size, &len) < 0 || size <= 0)
    return 4096;
  return size;
}

// NetStdioTransport

NetStdioTransport::NetStdioTransport(int rfd, int wfd, pid_t child)
    : NetTcpTransport(rfd, wfd, true), child_(child) {
  kind_ = "NetStdioTransport";
}

NetStdioTransport::~NetStdioTransport() { Close(); }

void NetStdioTransport::Close() {
  if (fd_ >= 0 || wfd_ >= 0) {
    if (fd_ >= 0) close(fd_);
    if (wfd_ >= 0 && wfd_ != fd_) close(wfd_);
    fd_ = wfd_ = -1;
  }
  if (child_ > 0) {
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
  }
}

int NetStdioTransport::GetSendBuffering() {
  int size = 0;
  socklen_t len = sizeof(size);
  if (wfd_ < 0 || getsockopt(wfd_, SOL_SOCKET, SO_SNDBUF, &size, &len) < 0 || size <= 0)
    return 4096;
  return size;
}
