/*
 * Chooses the form of the lines on standard error once, when for_stderr builds the object, and
 * applies it to each line after that: a priority prefix for the journal, the local time for a
 * terminal, the bare text elsewhere. The formatted text then goes through error_line, which does
 * the writing.
 */
#include "agent/run_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "core/state/storage.h"
#include "core/support/console.h"

namespace hollin::agent {
namespace {

// JOURNAL_STREAM is "<st_dev>:<st_ino>" of the stream systemd connected; a
// child that inherited the variable but writes elsewhere must not match.
bool stderr_is_journal() {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr) return false;
  std::string_view text(value);
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long dev = 0, ino = 0;
  // The number must fill the whole part: "12x" stops before the end and an empty part is an error,
  // and either one makes the stream count as not the journal.
  auto parse = [](std::string_view part, unsigned long long& out) {
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return ec == std::errc() && end == part.data() + part.size() && !part.empty();
  };
  if (!parse(text.substr(0, colon), dev) || !parse(text.substr(colon + 1), ino)) return false;
  struct stat st;
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

}  // namespace

RunOutput RunOutput::for_stderr() {
  if (stderr_is_journal()) return RunOutput(Sink::journal);
  if (::isatty(STDERR_FILENO) == 1) return RunOutput(Sink::terminal);
  return RunOutput(Sink::plain);
}

std::string RunOutput::format(Priority priority, std::string_view text) const {
  switch (sink_) {
    case Sink::journal:
      // Priority::warning with "link: error" gives "<4>link: error".
      return "<" + std::to_string(static_cast<int>(priority)) + ">" + std::string(text);
    case Sink::terminal:
      return local_timestamp() + " " + std::string(text);
    case Sink::plain:
      break;
  }
  return std::string(text);
}

void RunOutput::line(Priority priority, std::string_view text) const {
  error_line(format(priority, text));
}

}  // namespace hollin::agent
