// The random source: bytes come from the kernel, and a failing source is
// an error (SysRandomSecure) or stops the process (SysRandomBytes), never
// a quiet fall-back to bytes guessable from the clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/error.h"
#include "sys/serverproc.h"
#include "sys/syscalls.h"

namespace {

ssize_t FailingGetrandom(void*, size_t, unsigned int) {
  errno = ENOSYS;
  return -1;
}

// A source that hands out one byte per call (a short read must be
// continued, not taken as the whole answer).
ssize_t OneByteGetrandom(void* buf, size_t n, unsigned int flags) {
  return RealSysCalls().getrandom(buf, n > 0 ? 1 : 0, flags);
}

TEST(SysRandom, ShortReadsAreContinuedAndTwoDrawsDiffer) {
  SysCallsOverride o;
  o.calls().getrandom = OneByteGetrandom;
  unsigned char a[32] = {}, b[32] = {};
  Error e;
  ASSERT_TRUE(SysRandomSecure(a, sizeof a, &e));
  SysRandomBytes(b, sizeof b);
  // 256 bits drawn twice: equal only if the source is broken.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  unsigned char zero[32] = {};
  EXPECT_NE(std::memcmp(a + 16, zero, 16), 0) << "the tail of a short-read draw was left unfilled";
}

TEST(SysRandom, AFailingSourceIsAnErrorOrStopsTheProcess) {
  SysCallsOverride o;
  o.calls().getrandom = FailingGetrandom;
  unsigned char buf[16];
  Error e;
  EXPECT_FALSE(SysRandomSecure(buf, sizeof buf, &e));
  EXPECT_NE(std::string(e.Text().Text()).find("getrandom"), std::string::npos) << e.Text().Text();
  EXPECT_DEATH(SysRandomBytes(buf, sizeof buf), "random source failed");
}

}  // namespace
