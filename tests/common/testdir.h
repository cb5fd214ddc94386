// TestDir: a fresh private directory under /tmp for one test, removed with
// everything in it when the object goes away (read-only files and
// directories included).  A directory that cannot be made fails the test
// at once.
#pragma once

#include <string>

class TestDir {
 public:
  // prefix: a word naming the tests in the directory's name.
  explicit TestDir(const std::string& prefix = "kxtest");
  ~TestDir();
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return File(name); }

 private:
  std::string path_;
};
