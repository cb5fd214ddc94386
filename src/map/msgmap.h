// Messages of the view-map code (ES_DM codes 800-899).
#pragma once

#include "support/errorid.h"

struct MsgMap {
  // Wildcard checks on one half, and the pairing of both halves.
  static const ErrorId TooManyStars;
  static const ErrorId DuplicateWild;
  static const ErrorId TooManyDots;
  static const ErrorId Juxtaposed;
  static const ErrorId WildMismatch;
  // Why a derived map came out empty.
  static const ErrorId JoinOverflow;
  static const ErrorId JoinInexpressible;
  // Messages callers report about maps they build.
  static const ErrorId TrailingDotsOnly;
  static const ErrorId NoOverlayInBranch;
  static const ErrorId BranchIllegalName;
  static const ErrorId NotUnderPrefix;
  static const ErrorId NotInView;
  static const ErrorId ProtectedNamespace;
};
