// Placeholder until the real logger lands: nothing is enabled.
#include "log/log.h"

namespace sarvel {

void install_logger() {}
bool log_enabled(LogLevel, std::string_view) { return false; }
void log_event(LogLevel, std::string_view, std::string_view, const std::vector<LogField>&) {}

}  // namespace sarvel
