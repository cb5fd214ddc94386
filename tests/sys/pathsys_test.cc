// PathSys: joining, stripping and walking up paths in the four syntaxes.
#include "sys/pathsys.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/error.h"

namespace {

// Makes the path object for the named syntax; an unknown name fails the expectation here and hands
// a null pointer to the caller.
std::unique_ptr<PathSys> P(const char* os) {
  Error e;
  std::unique_ptr<PathSys> p(CreatePath(os, &e));
  EXPECT_FALSE(e.IsSet());
  return p;
}

// One join: os names the syntax, root is the starting path, arg is joined onto it and want is the
// expected result.
struct JoinCase {
  const char* os;
  const char* root;
  const char* arg;
  const char* want;
};

TEST(PathSys, JoinCanonical) {
  // A trailing separator on the root is not doubled; an empty UNIX root still gives an absolute
  // path; an NT root named null is left out; NT keeps the root's own separators but writes the
  // joined part with backslashes; VMS puts directories inside the brackets, gives a file with no
  // extension a trailing dot, and replaces a [000000] root with the first directory.
  const JoinCase cases[] = {
      {"UNIX", "/r", "a/b", "/r/a/b"},
      {"UNIX", "/r/", "a", "/r/a"},
      {"UNIX", "", "a", "/a"},
      {"NT", "c:\\r", "a/b", "c:\\r\\a\\b"},
      {"NT", "c:\\r\\", "a", "c:\\r\\a"},
      {"NT", "c:/r/", "a/b", "c:/r/a\\b"},
      {"NT", "null", "a/b", "a\\b"},
      {"Mac", "Disk:r", "a/b", "Disk:r:a:b"},
      {"Mac", "Disk:", "a", "Disk:a"},
      {"vms", "dka0:[r]", "a/b/f.c", "dka0:[r.a.b]f.c"},
      {"vms", "dka0:[r.s]", "f", "dka0:[r.s]f."},
      {"vms", "dka0:[000000]", "a/f", "dka0:[a]f."},
  };
  for (const JoinCase& c : cases) {
    auto p = P(c.os);
    // Here arg is given with slashes in every case, whatever the target syntax.
    p->JoinCanonical(StrRef(c.root), StrRef(c.arg));
    EXPECT_EQ(p->View(), c.want) << c.os << " " << c.root << " + " << c.arg;
  }
}

TEST(PathSys, JoinLocal) {
  // Here arg is in the target's own syntax: . and .. are resolved against root, an absolute arg
  // replaces root outright (on NT even a drive-less \top does), names that merely start with a dot
  // such as .hidden or ..x stay as they are, and unlike JoinCanonical an empty UNIX root leaves
  // the result relative.
  const JoinCase cases[] = {
      {"UNIX", "/r", "../x", "/x"},
      {"UNIX", "/r/s", "./t", "/r/s/t"},
      {"UNIX", "/r", "/abs/p", "/abs/p"},
      {"UNIX", "/r/s", "../../x", "/x"},
      {"UNIX", "/r/s", "..", "/r"},
      {"UNIX", "/r", "./", "/r"},
      {"UNIX", "/r", ".hidden", "/r/.hidden"},
      {"UNIX", "/r", "..x/y", "/r/..x/y"},
      {"UNIX", "/r/", "a", "/r/a"},
      {"UNIX", "", "a/b", "a/b"},
      {"NT", "C:\\r\\s", "..\\x", "C:\\r\\x"},
      {"NT", "C:\\r", ".\\t", "C:\\r\\t"},
      {"NT", "C:\\r", "D:\\y", "D:\\y"},
      {"NT", "C:\\r", "\\top", "\\top"},
      {"Mac", "Disk:r", ":a", "Disk:r:a"},
      {"Mac", "Disk:r:s", "::a", "Disk:r:a"},
      {"Mac", "Disk:r", "Other:a", "Other:a"},
      {"vms", "dka0:[r.s]", "../f", "dka0:[r]f."},
      {"vms", "dka0:[r]", "a/f.c", "dka0:[r.a]f.c"},
  };
  for (const JoinCase& c : cases) {
    auto p = P(c.os);
    // On Mac a leading colon marks a relative path and each further colon climbs one level, so
    // Disk:r:s joined with ::a gives Disk:r:a.
    p->JoinLocal(StrRef(c.root), StrRef(c.arg));
    EXPECT_EQ(p->View(), c.want) << c.os << " " << c.root << " + " << c.arg;
  }
}

TEST(PathSys, StripRoot) {
  // ok is the expected return value and target the expected buffer after the remainder is
  // appended.
  struct Case {
    const char* os;
    const char* path;
    const char* root;
    bool ok;
    const char* target;  // after appending to "//d"
  };
  // A root matches only up to a separator, so /rx is not under /r; UNIX compares case exactly
  // while NT, Mac and VMS ignore ASCII case; a false result leaves target as it was; the remainder
  // is appended with slashes, and a VMS name ending in a bare dot loses the dot.
  const Case cases[] = {
      {"UNIX", "/r", "/r", true, "//d"},
      {"UNIX", "/r/x", "/r", true, "//d/x"},
      {"UNIX", "/r/x/y", "/r/", true, "//d/x/y"},
      {"UNIX", "/rx", "/r", false, "//d"},
      {"UNIX", "/R/x", "/r", false, "//d"},
      {"NT", "c:/R\\x\\y", "C:\\r", true, "//d/x/y"},
      {"NT", "C:\\rx", "C:\\r", false, "//d"},
      {"NT", "C:\\r\\\xc4", "C:\\R", true, "//d/\xc4"},
      {"NT", "C:\\\xe4\\x", "C:\\\xc4", false, "//d"},  // bytes above 0x7f are exact
      {"Mac", "Disk:r:a:b", "disk:R", true, "//d/a/b"},
      {"Mac", "Disk:rx", "Disk:r", false, "//d"},
      {"vms", "dka0:[r.a.b]f.c", "DKA0:[R]", true, "//d/a/b/f.c"},
      {"vms", "dka0:[r.a]f.", "dka0:[r]", true, "//d/a/f"},
      {"vms", "dka0:[s]f.c", "dka0:[r]", false, "//d"},
  };
  for (const Case& c : cases) {
    auto p = P(c.os);
    p->Set(c.path);
    // Starting target with //d shows that StripRoot appends to the buffer rather than replacing
    // it.
    StrBuf target("//d");
    EXPECT_EQ(p->StripRoot(StrRef(c.root), &target), c.ok) << c.os << " " << c.path;
    EXPECT_EQ(target.View(), c.target) << c.os << " " << c.path;
  }
}

TEST(PathSys, ToParentDir) {
  struct Case {
    const char* os;
    const char* path;
    bool ok;
    const char* parent;
    const char* last;
  };
  // A trailing separator is skipped first, a single relative name leaves an empty parent, the top
  // of each syntax keeps its separator, and a VMS top-level directory climbs to [000000]; at a
  // root or an empty path the call returns false and changes nothing.
  const Case cases[] = {
      {"UNIX", "/a/b", true, "/a", "b"},
      {"UNIX", "/a", true, "/", "a"},
      {"UNIX", "/", false, "/", ""},
      {"UNIX", "a/b/", true, "a", "b"},
      {"UNIX", "a", true, "", "a"},
      {"UNIX", "", false, "", ""},
      {"NT", "C:\\a\\b", true, "C:\\a", "b"},
      {"NT", "C:\\a", true, "C:\\", "a"},
      {"NT", "C:\\", false, "C:\\", ""},
      {"NT", "C:/a/b/", true, "C:/a", "b"},
      {"Mac", "Disk:a:b", true, "Disk:a", "b"},
      {"Mac", "Disk:a", true, "Disk:", "a"},
      {"Mac", "Disk:", false, "Disk:", ""},
      {"vms", "dka0:[r.a]", true, "dka0:[r]", "a"},
      {"vms", "dka0:[r]", true, "dka0:[000000]", "r"},
      {"vms", "dka0:[000000]", false, "dka0:[000000]", ""},
      {"vms", "dka0:[r]f.c", true, "dka0:[r]", "f.c"},
  };
  for (const Case& c : cases) {
    auto p = P(c.os);
    p->Set(c.path);
    StrBuf last;
    EXPECT_EQ(p->ToParentDir(&last), c.ok) << c.os << " " << c.path;
    EXPECT_EQ(p->View(), c.parent) << c.os << " " << c.path;
    EXPECT_EQ(last.View(), c.last) << c.os << " " << c.path;
  }
}

// In Shift-JIS the second byte of a double-byte character may be 0x5C,
// the byte of '\'; stepping whole characters keeps it from acting as one.
TEST(PathSys, NTStepsDoubleByteCharacters) {
  const char kHyo[] = "\x95\x5c";  // one Shift-JIS character
  auto p = P("NT");
  // After SetCharSet(4) the path object takes 0x95 0x5C as one character, so the join still adds a
  // backslash before a.
  p->SetCharSet(4);
  p->JoinCanonical(StrRef((std::string("c:\\d\\") + kHyo).c_str()), StrRef("a"));
  EXPECT_EQ(p->View(), std::string("c:\\d\\") + kHyo + "\\a");

  p->Set((std::string("c:\\d\\") + kHyo).c_str());
  StrBuf last;
  // The path splits only at the real separator before kHyo, so kHyo comes back whole as the last
  // element.
  EXPECT_TRUE(p->ToParentDir(&last));
  EXPECT_EQ(p->View(), "c:\\d");
  EXPECT_EQ(last.View(), kHyo);

  p->Set((std::string("C:\\") + kHyo + "\\x").c_str());
  StrBuf target;
  // The drive letter matches in either case while kHyo must match byte for byte, and the remainder
  // is written with a slash.
  EXPECT_TRUE(p->StripRoot(StrRef((std::string("c:\\") + kHyo).c_str()), &target));
  EXPECT_EQ(target.View(), "/x");
  // The same bytes stepped one at a time end in a separator.
  auto bytes = P("NT");
  // Without SetCharSet the same join takes the trailing 0x5C as the root's own separator and adds
  // none.
  bytes->JoinCanonical(StrRef((std::string("c:\\") + kHyo).c_str()), StrRef("a"));
  EXPECT_EQ(bytes->View(), std::string("c:\\") + kHyo + "a");
}

TEST(PathSys, CreatePathNamesAreExact) {
  // Each of the four names is accepted in exactly this spelling.
  for (const char* ok : {"UNIX", "vms", "NT", "Mac"}) {
    Error e;
    std::unique_ptr<PathSys> p(CreatePath(ok, &e));
    EXPECT_NE(p, nullptr) << ok;
    EXPECT_FALSE(e.IsSet());
  }
  // With no name CreatePath gives the UNIX syntax.
  EXPECT_NE(dynamic_cast<PathUNIX*>(std::unique_ptr<PathSys>(CreatePath()).get()), nullptr);
  // Any other spelling, even an empty one, gives a null pointer and an error quoting the name.
  for (const char* bad : {"unix", "Unix", "VMS", "nt", "mac", ""}) {
    Error e;
    EXPECT_EQ(CreatePath(bad, &e), nullptr) << bad;
    EXPECT_EQ(e.Text().View(), std::string("Don't know how to translate paths for OS '") + bad + "'!");
  }
}

}  // namespace
