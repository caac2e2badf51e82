#pragma once
// Environment variables this process sets for itself (rendering tweaks read
// by GTK and WebKit), kept out of the programs it starts: a browser or file
// manager opened from here runs with the user's own environment.
#include <glib.h>

#include <string>
#include <vector>

namespace hollin {

// Sets `name` to `value` unless the user has set it already (their value
// wins and is passed on to children as usual); a variable set here is
// remembered for child_environ(). Call before other threads exist.
void set_own_env(const char* name, const char* value);

// The names set_own_env has set, in call order.
std::vector<std::string> own_env_names();

// This process's environment without the variables set by set_own_env, for
// g_spawn_* (free with g_strfreev).
GStrv child_environ();

}  // namespace hollin
