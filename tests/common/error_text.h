// An Error's text as a std::string, for test messages and comparisons.
#pragma once

#include <string>

#include "support/error.h"

inline std::string Text(const Error& e) { return e.Text().Text(); }
