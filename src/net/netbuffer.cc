#include "net/netbuffer.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "net/msgnet.h"
#include "support/debug.h"
#include "support/secrets.h"

namespace {

// The first 256 characters of the rendering of the bytes, printable ones
// as they are, the rest as \xx, and the values of secret variables as
// "***" (the masker follows the stream across pieces).
void Dump(const char* tag, SecretStreamMask* mask, const char* p, int n) {
  std::string text;
  if (mask->Render(p, n, 256, &text)) text += "...";
  DebugTrace("NetBuffer %s %d: %s\n", tag, n, text.c_str());
}

}  // namespace

NetBuffer::NetBuffer(NetTransport* t) : t_(t) {}

NetBuffer::~NetBuffer() {
  if (zout_) {
    deflateEnd(zout_);
    delete zout_;
  }
  if (zin_) {
    inflateEnd(zin_);
    delete zin_;
  }
  delete t_;
}

void NetBuffer::WriteOut(const char* p, int n, Error* e) {
  if (n > 0) t_->Send(p, n, e);
}

void NetBuffer::Send(const char* buf, int len, Error* e) {
  if (DebugLevel(DebugArea::net) > 3) Dump("snd", &sndMask_, buf, len);
  if (zout_) {
    zout_->next_in = (Bytef*)buf;
    zout_->avail_in = (uInt)len;
    while (zout_->avail_in > 0 && !e->Test()) {
      zout_->next_out = (Bytef*)sendBuf_ + sendCount_;
      zout_->avail_out = (uInt)(kBufSize - sendCount_);
      if (deflate(zout_, Z_NO_FLUSH) != Z_OK) {
        e->Set(MsgNet::Deflate);
        return;
      }
      sendCount_ = kBufSize - (int)zout_->avail_out;
      if (sendCount_ == kBufSize) {
        WriteOut(sendBuf_, kBufSize, e);
        sendCount_ = 0;
      }
    }
    return;
  }
  if (len <= 0 || e->Test()) return;
  // Bytes that would fill the buffer go out at once, together with what
  // is pending, in one write straight from the caller's memory: no copy,
  // and one large write instead of several 4096-byte ones.
  if (sendCount_ + len >= kBufSize) {
    t_->SendPair(sendBuf_, sendCount_, buf, len, e);
    sendCount_ = 0;
    return;
  }
  memcpy(sendBuf_ + sendCount_, buf, (size_t)len);
  sendCount_ += len;
}

void NetBuffer::Flush(Error* e) {
  if (DebugLevel(DebugArea::net) > 4) DebugTrace("NetBuffer flush\n");
  if (!zout_) {
    if (sendCount_) WriteOut(sendBuf_, sendCount_, e);
    sendCount_ = 0;
    return;
  }
  // A full flush, repeated until deflate leaves part of its output free.
  zout_->next_in = nullptr;
  zout_->avail_in = 0;
  for (;;) {
    zout_->next_out = (Bytef*)sendBuf_ + sendCount_;
    zout_->avail_out = (uInt)(kBufSize - sendCount_);
    int r = deflate(zout_, Z_FULL_FLUSH);
    if (r != Z_OK && r != Z_BUF_ERROR) {
      e->Set(MsgNet::Deflate);
      return;
    }
    bool room = zout_->avail_out > 0;
    sendCount_ = kBufSize - (int)zout_->avail_out;
    WriteOut(sendBuf_, sendCount_, e);
    sendCount_ = 0;
    if (room || e->Test()) return;
  }
}

int NetBuffer::Receive(char* buf, int len, Error* e) {
  int n = zin_ ? ReceiveInflate(buf, len, e) : ReceivePlain(buf, len, e);
  if (n > 0 && DebugLevel(DebugArea::net) > 3) Dump("rcv", &rcvMask_, buf, n);
  return n;
}

int NetBuffer::ReceivePlain(char* buf, int len, Error* e) {
  int done = 0;
  while (done < len) {
    if (recvPos_ < recvEnd_) {
      int n = recvEnd_ - recvPos_;
      if (n > len - done) n = len - done;
      memcpy(buf + done, recvBuf_ + recvPos_, (size_t)n);
      recvPos_ += n;
      done += n;
      continue;
    }
    recvPos_ = recvEnd_ = 0;
    if (len - done > kRecvBufSize - 1) {
      int r = t_->Receive(buf + done, len - done, e);
      if (r <= 0) return r < 0 || done == 0 ? r : done;
      done += r;
      continue;
    }
    int r = t_->Receive(recvBuf_, kRecvBufSize, e);
    if (r <= 0) return r < 0 || done == 0 ? r : done;
    recvEnd_ = r;
  }
  return done;
}

int NetBuffer::ReceiveInflate(char* buf, int len, Error* e) {
  zin_->next_out = (Bytef*)buf;
  zin_->avail_out = (uInt)len;
  while (zin_->avail_out > 0) {
    // Inflate what is buffered first: the inflater may also hold output
    // of input it has already taken.  Read only when it can do nothing.
    uInt before = zin_->avail_out;
    int posBefore = recvPos_;
    zin_->next_in = (Bytef*)recvBuf_ + recvPos_;
    zin_->avail_in = (uInt)(recvEnd_ - recvPos_);
    int r = inflate(zin_, Z_NO_FLUSH);
    recvPos_ = recvEnd_ - (int)zin_->avail_in;
    if (r == Z_STREAM_END) break;
    if (r != Z_OK && r != Z_BUF_ERROR) {
      e->Set(MsgNet::Inflate);
      return -1;
    }
    if (zin_->avail_out == before && recvPos_ == posBefore && recvPos_ < recvEnd_) {
      e->Set(MsgNet::Inflate);  // input it will not take
      return -1;
    }
    if (zin_->avail_out == before && recvPos_ >= recvEnd_) {
      recvPos_ = recvEnd_ = 0;
      int n = t_->Receive(recvBuf_, kRecvBufSize, e);
      int done = len - (int)zin_->avail_out;
      if (n <= 0) return n < 0 || done == 0 ? n : done;
      recvEnd_ = n;
    }
  }
  return len - (int)zin_->avail_out;
}

void NetBuffer::SendCompression(Error* e) {
  if (zout_) return;
  Flush(e);
  if (e->Test()) return;
  if (DebugLevel(DebugArea::net) > 4) DebugTrace("NetBuffer send compressing\n");
  z_stream* z = new z_stream{};
  if (deflateInit2(z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete z;
    e->Set(MsgNet::DeflateInit);
    return;
  }
  zout_ = z;
}

void NetBuffer::RecvCompression(Error* e) {
  if (zin_) return;
  if (DebugLevel(DebugArea::net) > 4) DebugTrace("NetBuffer recv compressing\n");
  z_stream* z = new z_stream{};
  if (inflateInit2(z, -15) != Z_OK) {
    delete z;
    e->Set(MsgNet::InflateInit);
    return;
  }
  // Whatever is already buffered is the start of the compressed stream.
  zin_ = z;
}

int NetBuffer::WaitEither(NetBuffer* a, NetBuffer* b, int ms) {
  if (a->HasInput()) return 0;
  if (b->HasInput()) return 1;
  int fa = a->GetFd(), fb = b->GetFd();
  if (fa < 0 || fb < 0) return -2;
  for (;;) {
    pollfd p[2] = {{fa, POLLIN, 0}, {fb, POLLIN, 0}};
    int r = poll(p, 2, ms > 0 ? ms : -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -2;
    if (r == 0) return -1;
    if (p[0].revents) return 0;
    return 1;
  }
}

bool NetBuffer::IsAlive() {
  if (t_->IsAlive()) return true;
  recvPos_ = recvEnd_ = 0;
  return false;
}
