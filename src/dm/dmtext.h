// Text of one-line listings: dates as the listings show them and the
// first line of a description.
#pragma once

#include "support/strbuf.h"

// Local time as "yyyy/mm/dd hh:mm:ss".
StrBuf DmFormatDate(long long t);

// The first line of a text.
StrBuf DmFirstLine(const StrPtr& text);
