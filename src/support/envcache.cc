/*
 * Remembers each getenv answer per name in one process-wide map. Unset or empty values are stored
 * as an empty optional, so later calls skip getenv either way.
 */
#include "support/envcache.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace {

std::map<std::string, std::optional<std::string>>& Cache() {
  static std::map<std::string, std::optional<std::string>> cache;
  return cache;
}

}  // namespace

const char* EnvCache::Get(const char* name) {
  auto& cache = Cache();
  auto it = cache.find(name);
  if (it == cache.end()) {
    const char* v = std::getenv(name);
    std::optional<std::string> val;
    if (v && *v) val = v;
    it = cache.emplace(name, std::move(val)).first;
  }
  return it->second ? it->second->c_str() : nullptr;
}

void EnvCache::Reset() { Cache().clear(); }
