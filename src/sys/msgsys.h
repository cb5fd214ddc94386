// Messages of the local file and path layer (subsystem "operating system",
// codes 100-299).  Failed system calls use MsgSupport::OsError through
// Error::Sys with the operation words listed in filesys.h.
#pragma once

#include "support/errorid.h"

struct MsgSys {
  // Paths.
  static const ErrorId BadOsForPaths;
  // gzip streams.
  static const ErrorId GzipMagic;
  static const ErrorId InflateInit;
  static const ErrorId Inflate;
  static const ErrorId DeflateInit;
  static const ErrorId DeflateEnd;
  static const ErrorId Deflate;
  // Character-set translation of file content.
  static const ErrorId TranslateFailed;
  static const ErrorId PartialChar;
  // Two-fork (AppleSingle / AppleDouble) files.
  static const ErrorId AppleReadHeader;
  static const ErrorId AppleReadData;
  static const ErrorId AppleWriteHeader;
  static const ErrorId AppleBadHeader;
  static const ErrorId AppleCorrupted;
  static const ErrorId AppleNoHandler;
  static const ErrorId AppleShortData;
};
