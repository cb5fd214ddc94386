/*
 * Formats Errors and delivers each entry to syslog, an append file or stderr. Write builds the
 * whole entry first (Render) so it leaves in one write; the file is opened and closed per entry,
 * and if it cannot be opened the entry falls back to stderr under a whole-file fcntl lock.
 * WriteSignalSafe does the same with a fixed stack buffer instead of StrBuf.
 */
#include "sys/logsink.h"

#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

namespace {

// Retries interrupted and partial writes; any other failure drops the rest of the entry, since
// there is nowhere left to report it.
void WriteAll(int fd, const char* p, int n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, (size_t)n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= (int)w;
  }
}

void LockStderr(short type) {
  // Zero l_start and l_len cover the whole of descriptor 2; F_SETLKW waits while another process
  // holds it.
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  // Descriptors that cannot be locked (some terminals) are written anyway.
  while (::fcntl(2, F_SETLKW, &fl) < 0 && errno == EINTR) {
  }
}

}  // namespace

LogSink* LogSink::Global() {
  static LogSink sink;
  return &sink;
}

const char* LogSink::SeverityName(int severity) {
  static const char* const names[] = {"empty", "info", "warning", "error", "error"};
  // Severity 4 and any value outside 0..4 both read as "error".
  return (severity >= 0 && severity <= 4) ? names[severity] : "error";
}

void LogSink::SetTarget(const StrPtr& name) {
  // "syslog" is taken as syslog, never as a file of that name; an empty name clears both,
  // returning to stderr.
  syslog_ = name == "syslog";
  if (syslog_ || name.IsEmpty())
    file_.Clear();
  else
    file_.Set(name);
}

void LogSink::TestOpen(Error* e) const {
  if (!IsFile()) return;
  int fd = ::open(file_.Text(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    e->Sys("open", file_);
    return;
  }
  ::close(fd);
}

StrBuf LogSink::Render(const Error& err, bool tagged) const {
  StrBuf text;
  err.Fmt(&text, tagged ? (EF_INDENT | EF_NEWLINE) : EF_NEWLINE);
  if (!tagged) return text;
  StrBuf out;
  out << tag_ << " " << SeverityName(err.GetSeverity()) << ":\n" << text;
  return out;
}

void LogSink::Write(const Error& err, bool tagged) const {
  if (!err.IsSet()) return;
  if (syslog_) {
    StrBuf text;
    err.Fmt(&text, tagged ? (EF_INDENT | EF_NEWLINE) : EF_NEWLINE);
    ::openlog(tag_.Text(), LOG_PID, LOG_DAEMON);
    // A fatal error maps to LOG_ERR, warnings and above to LOG_WARNING, the rest to LOG_INFO.
    int prio = err.IsFatal() ? LOG_ERR : err.GetSeverity() >= E_WARN ? LOG_WARNING : LOG_INFO;
    if (tagged)
      ::syslog(prio, "%s: %s", SeverityName(err.GetSeverity()), text.Text());
    else
      ::syslog(prio, "%s", text.Text());
    ::closelog();
    return;
  }
  StrBuf entry = Render(err, tagged);
  if (IsFile()) {
    int fd = ::open(file_.Text(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
      WriteAll(fd, entry.Text(), entry.Length());
      ::close(fd);
      return;
    }
    // The file cannot be opened: the entry goes to stderr instead of
    // being lost.
  }
  LockStderr(F_WRLCK);
  WriteAll(2, entry.Text(), entry.Length());
  LockStderr(F_UNLCK);
}

void LogSink::WriteSignalSafe(const char* text, int len, int severity) const {
  char buf[512];
  int n = 0;
  // put stops at 511 bytes in total, so a long text is cut and buf keeps a byte for the zero the
  // syslog path adds.
  auto put = [&](const char* p, int k) {
    while (k-- > 0 && n < (int)sizeof buf - 1) buf[n++] = *p++;
  };
  const char* sev = SeverityName(severity);
  if (syslog_) {
    put(sev, (int)std::strlen(sev));
    put(": \t", 3);
    put(text, len);
    buf[n] = 0;
    ::openlog(tag_.Text(), LOG_PID, LOG_DAEMON);
    ::syslog(severity == E_FATAL ? LOG_ERR : LOG_WARNING, "%s", buf);
    ::closelog();
    return;
  }
  put(tag_.Text(), tag_.Length());
  put(" ", 1);
  put(sev, (int)std::strlen(sev));
  put(":\n\t", 3);
  put(text, len);
  put("\n", 1);
  if (IsFile()) {
    int fd = ::open(file_.Text(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
      WriteAll(fd, buf, n);
      ::close(fd);
      return;
    }
  }
  LockStderr(F_WRLCK);
  WriteAll(2, buf, n);
  LockStderr(F_UNLCK);
}
