#include "agent/terminal_input.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>

namespace hollin::agent {
namespace {

// The terminal's settings while echo is off, for the signal handler.
struct termios g_saved;
volatile sig_atomic_t g_echo_off = 0;

extern "C" void restore_and_reraise(int sig) {
  if (g_echo_off) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
  std::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Echo off for a scope; Ctrl+C, SIGTERM or SIGHUP while it is off put the
// settings back before the signal ends the process.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    struct termios quiet = g_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
      old_[index(sig)] = std::signal(sig, restore_and_reraise);
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) g_echo_off = 1;
  }
  ~EchoOff() {
    if (g_echo_off) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_echo_off = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      if (old_[index(sig)] != SIG_ERR) std::signal(sig, old_[index(sig)]);
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static int index(int sig) {
    return sig == SIGINT ? 0 : sig == SIGTERM ? 1 : sig == SIGHUP ? 2 : 3;
  }
  void (*old_[4])(int) = {SIG_ERR, SIG_ERR, SIG_ERR, SIG_ERR};
};

std::expected<std::string, std::string> read_stdin_line() {
  std::string line;
  if (!std::getline(std::cin, line)) {
    return std::unexpected(std::string("no input on standard input"));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

bool input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

std::expected<std::string, std::string> ask_line(std::string_view prompt, bool hide) {
  // Echo goes off before the prompt shows, so nothing typed after it is seen.
  std::optional<EchoOff> quiet;
  if (hide) quiet.emplace();
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
  return read_stdin_line();
}

std::expected<std::string, std::string> first_input_line() { return read_stdin_line(); }

}  // namespace hollin::agent
