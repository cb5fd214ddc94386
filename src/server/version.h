// The version of this build: the "@(#)" tag whose text after the four
// prefix characters is the version string, and the build date.
#pragma once

struct VersionInfo {
  static constexpr const char* kTag = "@(#)KXD/SOLARIS8SPARC/2006.2/113956";
  static constexpr const char* kDate = "2007/01/09";
  static const char* Version() { return kTag + 4; }
};
