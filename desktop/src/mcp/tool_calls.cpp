/*
 * Builds the finished error result answered when a tool's arguments fail to read.
 */
#include "mcp/tool_calls.h"

namespace sarvel::mcp {

PendingCall parameter_error(std::string reader_message) {
  co_return CallToolResult::failure("failed to deserialize parameters: " + std::move(reader_message));
}

}  // namespace sarvel::mcp
