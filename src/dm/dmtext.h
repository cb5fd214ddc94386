// Text of one-line listings: dates as the listings show them and the
// first line of a description; changelist numbers read from a client's
// text.
#pragma once

#include "support/strbuf.h"

// Local time as "yyyy/mm/dd hh:mm:ss".
StrBuf DmFormatDate(long long t);

// The first line of a text.
StrBuf DmFirstLine(const StrPtr& text);

// The largest changelist number: changelist numbers are kept in signed
// 32-bit record fields, so a larger one would name another changelist.
constexpr long long kDmMaxChange = 2147483647;

// A changelist number given as text: decimal digits only, at most
// kDmMaxChange (0 included; callers that take no 0 refuse it).  Anything
// else, a number that needs more bits included, is none: false.
bool DmChangeNumber(const StrPtr& text, long long* change);
