// BlockFile::RenameNew: a file takes a name no file holds, and never
// replaces one that does, also where the file system cannot rename without
// replacing (then a hard link does it).
#include <errno.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/testdir.h"
#include "common/testfile.h"
#include "sys/blockfile.h"
#include "sys/syscalls.h"

namespace {

TEST(RenameNew, TakesAFreeNameAndNeverReplaces) {
  for (bool noRenameHere : {false, true}) {
    SCOPED_TRACE(noRenameHere ? "file system without the rename" : "rename without replacing");
    TestDir dir("kxrename");
    SysCallsOverride fake;
    if (noRenameHere)
      fake.calls().renameNoReplace = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
      };
    std::string from = dir / "tmp.1", to = dir / "journal.0";
    WriteFile(from, "new\n");
    Error e;
    bool exists = true;
    EXPECT_TRUE(BlockFile::RenameNew(StrRef(from.c_str()), StrRef(to.c_str()), &exists, &e));
    EXPECT_FALSE(e.Test());
    EXPECT_FALSE(exists);
    EXPECT_EQ(ReadFile(to), "new\n");
    EXPECT_FALSE(Exists(from));

    // The name is taken now: the next file keeps its own name.
    WriteFile(from, "newer\n");
    EXPECT_FALSE(BlockFile::RenameNew(StrRef(from.c_str()), StrRef(to.c_str()), &exists, &e));
    EXPECT_TRUE(exists);
    StrBuf text;
    e.Fmt(&text);
    EXPECT_NE(std::string(text.Text()).find("File exists"), std::string::npos) << text.Text();
    EXPECT_EQ(ReadFile(to), "new\n");
    EXPECT_EQ(ReadFile(from), "newer\n");
  }
}

}  // namespace
