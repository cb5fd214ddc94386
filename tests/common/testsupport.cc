/*
 * Implements TestDir and the file helpers with the C and C++ libraries, reporting problems as
 * non-fatal gtest failures so the test goes on. TestDir creates its directory with mkdtemp when
 * built. When destroyed, it gives the owner full rights over the whole tree, then deletes it, with
 * one retry. Md5Digest uses OpenSSL's one-shot EVP digest.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/testdir.h"
#include "common/testfile.h"

namespace fs = std::filesystem;

TestDir::TestDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + ".XXXXXX";
  // mkdtemp rewrites the six X's in place, so the template must be a writable buffer; a non-const
  // string's data() provides one.
  if (!mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "mkdtemp " << tmpl << ": " << strerror(errno);
    abort();  // no test can run without its directory
  }
  path_ = tmpl;
}

TestDir::~TestDir() {
  // Tests take rights away to provoke failures; give them back first.
  std::error_code ec;
  // The root comes first, since the iterator cannot descend into a directory the test left
  // unreadable.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // Clearing the error keeps one failed chmod from ending the loop, whose condition stops on any
    // error.
    ec.clear();
  }
  // A process the test started may still be writing into the directory
  // for a moment after it was told to stop: a second attempt covers that;
  // a directory left behind after it is reported, not leaked in silence.
  for (int attempt = 0;; attempt++) {
    ec.clear();
    fs::remove_all(path_, ec);
    if (!ec) return;
    // Two attempts in all, 100 ms apart.
    if (attempt == 1) break;
    usleep(100 * 1000);
  }
  ADD_FAILURE() << "removing the test directory " << path_ << ": " << ec.message();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  // Closing flushes the buffer, so a failed write shows in good() only afterwards.
  f.close();
  EXPECT_TRUE(f.good()) << "writing " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void MakeDirs(const std::string& path, int mode) {
  std::error_code ec;
  fs::create_directories(path, ec);
  EXPECT_FALSE(ec) << "making " << path << ": " << ec.message();
  if (ec || mode < 0) return;
  fs::permissions(path, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
  EXPECT_FALSE(ec) << "setting the mode of " << path << ": " << ec.message();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

std::string WithoutMarkers(const std::string& text) {
  std::string out, line;
  std::istringstream in(text);
  while (std::getline(in, line))
    if (line.rfind("@ex@ ", 0) != 0 && line.rfind("@mx@ ", 0) != 0) out += line + "\n";
  return out;
}

std::string WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  EXPECT_EQ(chmod(path.c_str(), 0755), 0) << "making " << path << " executable";
  return path;
}

int ModeOf(const std::string& path) {
  struct stat st;
  // The 07777 mask keeps setuid, setgid, sticky and permission bits and drops the file-type bits.
  return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

std::string Md5Digest(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr), 1);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < n; i++) {
    // High nibble first, then low: the byte 0xA7 becomes "A7".
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

std::string ReplaceFirst(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "no \"" << from << "\" to replace in\n" << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string FdPath(int fd) {
  char target[4096];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  // readlink writes no terminating NUL, so only the returned length n is used.
  return n > 0 ? std::string(target, (size_t)n) : "?";
}
