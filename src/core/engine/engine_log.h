#pragma once
// The engine's entries in the print log, written one way: appended, then
// (unless the caller saves several at once) saved. A failure is reported on
// standard error; the log on disk is never a reason to stop the engine.
#include <string>
#include <string_view>

#include "core/state/log_entry_kind.h"
#include "core/state/models.h"

namespace hollin {

class AppStateWrapper;

// An entry stamped now; `printer` defaults to the link's own.
PrintLog log_entry(std::string_view order_number, std::string_view status, std::string message,
                   std::string_view printer = CLOUD_SERVER);

enum class LogSave { later, now };

// False when the log refused the entry (nothing is saved then).
bool write_log_entry(AppStateWrapper& state, PrintLog entry, LogSave save);

}  // namespace hollin
