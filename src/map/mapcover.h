// Covering between map lines.
//
// MapCovers: every name the new half matches is matched by the old one:
// literals equal, "..." absorbs any run of the new half's tokens, "*" and
// "%%d" absorb literals other than "/" and other "*" or "%%d", never "...".
//
// MapNarrows: the new line is the old line with its wildcards narrowed --
// some capture of the old left half turns it into the new left half and the
// same captures turn the old right half into the new right half, so the new
// line translates its names as the old one does.
//
// Both give up with false (not covered: keep the line) past a fixed number
// of steps, so a line with many wildcards costs bounded time.
#pragma once

#include "map/maphalf.h"

bool MapCovers(const MapHalf& oldH, const MapHalf& newH);
// With `steps`, the steps taken are added to *steps.
bool MapNarrows(const MapHalf& oldL, const MapHalf& oldR, const MapHalf& l, const MapHalf& r,
                long long* steps = nullptr);
