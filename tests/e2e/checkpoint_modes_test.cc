// The files the server writes for itself (tables, the live journal, saved
// journals and checkpoints) take their mode from the umask: writable by the
// server and readable by its administrator, never read-only, so that the
// next rotation and the next server run can write them again.  kxd runs as
// an ordinary user here when the tests run as root.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

class UmaskScope {
 public:
  explicit UmaskScope(mode_t m) : old_(umask(m)) {}
  ~UmaskScope() { umask(old_); }

 private:
  mode_t old_;
};

TEST(CheckpointModes, FollowTheUmaskAcrossCheckpoints) {
  for (mode_t mask : {(mode_t)022, (mode_t)077}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    UmaskScope scope(mask);
    const int want = 0666 & ~(int)mask;
    KxdServer server;
    ASSERT_TRUE(server.Start()) << server.StartError();
    ASSERT_EQ(server.Kx({"counter", "c", "1"}).status, 0);
    server.Stop();
    const std::string root = server.Root();
    for (int n = 1; n <= 2; n++) {
      KxResult r = Kxd({"-r", root, "-jc"});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string ckp = "checkpoint." + std::to_string(n);
      const std::string saved = "journal." + std::to_string(n - 1);
      EXPECT_NE(r.out.find("Checkpointing to " + ckp), std::string::npos) << r.out;
      for (const std::string& f : {ckp, saved, std::string("journal")})
        EXPECT_EQ(ModeOf(root + "/" + f), want) << f << " mode " << std::oct << ModeOf(root + "/" + f);
    }
    // Every other file the server left is its own to write as well.
    DIR* d = opendir(root.c_str());
    ASSERT_NE(d, nullptr);
    int files = 0;
    while (dirent* ent = readdir(d)) {
      std::string path = root + "/" + ent->d_name;
      struct stat st;
      if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      files++;
      int mode = (int)(st.st_mode & 07777);
      EXPECT_EQ(mode & 0600, 0600) << ent->d_name << " mode " << std::oct << mode;
      EXPECT_EQ(mode & ~want, 0) << ent->d_name << " mode " << std::oct << mode;
    }
    closedir(d);
    EXPECT_GT(files, 5);
    // The server still journals into the live journal after both.
    ASSERT_TRUE(server.Start()) << server.StartError();
    EXPECT_EQ(server.Kx({"counter", "c", "2"}).status, 0);
    server.Stop();
    std::string journal = KxdServer::ReadFile(root + "/journal");
    EXPECT_NE(journal.find("@c@ 2 "), std::string::npos) << journal;
  }
}

}  // namespace
