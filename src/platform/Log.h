#pragma once

#include <string_view>

namespace tindrel::platform {

// Where a diagnostic comes from. The application maps each to a logging category of its own
// (and so to the journal); the names are stable because users filter on them.
enum class LogCategory { receiver, discovery, relay, account, allowance, engine, controller, app };

enum class LogLevel { debug, info, warning };

// The category's stable name, for example "receiver".
std::string_view logCategoryName(LogCategory category);

// Receives every diagnostic. It may be called from any thread at any time, so it must be
// thread-safe and must not call back into the layer that logged.
using LogSink = void (*)(LogCategory category, LogLevel level, std::string_view message);

// Installs the process's sink (nullptr silences logging, the default, so tests stay quiet unless
// they ask). Call it once at start-up, before other threads log.
void setLogSink(LogSink sink);

// Hands one line to the sink. Callers say which check failed and never include a secret, a
// pairing code, a key or a token: the line may end up in the system journal.
void log(LogCategory category, LogLevel level, std::string_view message);

}  // namespace tindrel::platform
