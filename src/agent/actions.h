#pragma once
// One function per command; each returns the process's exit status and
// writes its own output (results on stdout, failures as one line on stderr).
#include <optional>
#include <string>
#include <vector>

#include "core/state/models.h"

namespace hollin::agent {

struct Invocation;

int login(const std::optional<std::string>& user);
int logout();
int printers(bool json);
int select(const std::vector<std::string>& names);
int status(bool json);
int run();
int test_page(const std::vector<std::string>& names);
int show_log(const Invocation& inv);

// "2026-12-16 10:12:00  error  Order #1 (Counter Laser): message": one log
// entry as status and log show it.
std::string log_line(const PrintLog& entry);

}  // namespace hollin::agent
