// NetBuffer: a transport that buffers 4096 bytes in each direction over
// another transport (which it owns) and can compress each direction with a
// raw deflate stream (no header, 15-bit window).  Compression is switched on
// per direction at a message boundary and then lasts for the connection;
// every Flush ends with a full flush so the peer can decode all sent so far.
//
// States per direction: plain -> compressed (never back).  Switching the
// send side first flushes what is pending uncompressed; switching the
// receive side feeds the bytes already buffered to the inflater.
#pragma once

#include <zlib.h>

#include "net/nettransport.h"
#include "support/secrets.h"

class NetBuffer : public NetTransport {
 public:
  static constexpr int kBufSize = 4096;
  // The receive side reads whatever has arrived, up to this much, in one
  // transport read, so a window of pipelined messages costs one call.
  static constexpr int kRecvBufSize = 65536;

  explicit NetBuffer(NetTransport* t);
  ~NetBuffer() override;

  // Uncompressed, small pieces collect in the send buffer; a piece that
  // would fill it is written together with what is pending in one
  // gathering write (Flush writes the rest).  So a caller that sends a
  // frame as a few pieces never leaves part of a frame waiting here.
  void Send(const char* buf, int len, Error* e) override;
  // Fills exactly len bytes unless the stream ends or fails: returns len,
  // what arrived before the end of the stream (0 when nothing did), or -1.
  int Receive(char* buf, int len, Error* e) override;
  void Flush(Error* e);
  // True when received bytes wait in the buffer (reading them needs no
  // transport read).
  bool HasInput() const { return recvPos_ < recvEnd_; }
  // Which of two buffers has input first (buffered bytes count at once):
  // 0 for a, 1 for b; -1 when neither within ms milliseconds (0: no
  // bound); -2 when a descriptor is unusable.
  static int WaitEither(NetBuffer* a, NetBuffer* b, int ms);
  void SendCompression(Error* e);
  void RecvCompression(Error* e);
  bool SendCompressed() const { return zout_ != nullptr; }
  bool RecvCompressed() const { return zin_ != nullptr; }

  StrBuf GetAddress(int flags) override { return t_->GetAddress(flags); }
  StrBuf GetPeerAddress(int flags) override { return t_->GetPeerAddress(flags); }
  void Close() override { t_->Close(); }
  void SetBreak(KeepAlive* b) override { t_->SetBreak(b); }
  void SetIdleLimit(int seconds) override { t_->SetIdleLimit(seconds); }
  void SetDeadline(long long ms) override { t_->SetDeadline(ms); }
  void SetSendLimit(int ms) override { t_->SetSendLimit(ms); }
  int GetSendBuffering() override { return t_->GetSendBuffering(); }
  int GetFd() override { return t_->GetFd(); }
  void SetWaitLimits(int receiveMs, int closeMs) override { t_->SetWaitLimits(receiveMs, closeMs); }
  bool IsAlive() override;

  NetTransport* GetTransport() { return t_; }

 private:
  int ReceivePlain(char* buf, int len, Error* e);
  int ReceiveInflate(char* buf, int len, Error* e);
  void WriteOut(const char* p, int n, Error* e);

  NetTransport* t_;
  int sendCount_ = 0;  // bytes waiting in sendBuf_
  int recvPos_ = 0;    // next unread byte in recvBuf_
  int recvEnd_ = 0;    // end of valid bytes in recvBuf_
  z_stream* zout_ = nullptr;
  z_stream* zin_ = nullptr;
  // What the byte dumps (debug net above 3) hide, per direction.
  SecretStreamMask sndMask_, rcvMask_;
  char sendBuf_[kBufSize];
  char recvBuf_[kRecvBufSize];
};
