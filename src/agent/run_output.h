#pragma once
// Where `run` writes its lines, and how each starts: the journal sorts lines
// by the syslog priority in front of them ("<3>"), a person at a terminal
// wants the time, and a pipe or a file gets the bare line.
#include <string>
#include <string_view>

namespace hollin::agent {

// sd-daemon's prefixes (syslog levels) for lines on a journal stream.
enum class Priority { error = 3, warning = 4, info = 6 };

class RunOutput {
 public:
  enum class Sink { journal, terminal, plain };

  // The journal when standard error is the stream JOURNAL_STREAM names
  // ("<device>:<inode>"); a terminal when it is one; plain otherwise.
  static RunOutput for_stderr();
  explicit RunOutput(Sink sink) : sink_(sink) {}

  // One line on standard error, escaped as error_line escapes it.
  void line(Priority priority, std::string_view text) const;
  // The line as written, without its line break; for tests.
  std::string format(Priority priority, std::string_view text) const;

 private:
  Sink sink_;
};

}  // namespace hollin::agent
