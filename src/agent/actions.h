#pragma once
// One function per command; each returns the process's exit status and
// writes its own output (results on stdout, failures as one line on stderr).
#include <optional>
#include <string>
#include <vector>

namespace hollin::agent {

int login(const std::optional<std::string>& user);
int logout();
int printers();
int select(const std::vector<std::string>& names);
int status(bool json);
int run();

}  // namespace hollin::agent
