/*
 * Records which environment variables the process set for itself, so that child_environ() can
 * leave them out.
 */
#include "core/support/own_env.h"

#include <mutex>

namespace hollin {
namespace {

std::mutex names_mutex;
std::vector<std::string>& names() {
  static std::vector<std::string> set_here;
  return set_here;
}

}  // namespace

void set_own_env(const char* name, const char* value) {
  if (g_getenv(name) != nullptr) return;
  g_setenv(name, value, TRUE);
  std::lock_guard lock(names_mutex);
  names().emplace_back(name);
}

std::vector<std::string> own_env_names() {
  std::lock_guard lock(names_mutex);
  // The copy is made under the lock, so callers can walk it without holding it.
  return names();
}

GStrv child_environ() {
  GStrv env = g_get_environ();
  // g_environ_unsetenv takes over the array and returns it, hence the reassignment.
  for (const auto& name : own_env_names()) env = g_environ_unsetenv(env, name.c_str());
  return env;
}

}  // namespace hollin
