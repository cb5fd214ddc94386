/*
 * Walks the path one component at a time and returns false at the first component that breaks a
 * rule.
 */
#include "support/plainpath.h"

bool PlainPathComponents(const StrPtr& path, const PlainPathRules& rules) {
  const char* p = path.Text();
  int n = path.Length();
  // start <= n also checks an empty last component: "a/" gives "a" then "", and "" gives one empty
  // component.
  for (int start = 0; start <= n;) {
    int end = start;
    while (end < n && p[end] != '/' && !(rules.backslash && p[end] == '\\')) end++;
    int len = end - start;
    bool dot = len == 1 && p[start] == '.';
    bool dotDot = len == 2 && p[start] == '.' && p[start + 1] == '.';
    if (dotDot) return false;
    if (!rules.emptyAndDot && (len == 0 || dot)) return false;
    if (rules.maxComponent > 0 && len > rules.maxComponent) return false;
    start = end + 1;
  }
  return true;
}
