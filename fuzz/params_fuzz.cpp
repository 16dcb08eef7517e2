// Tool arguments: any JSON value read as each of the four parameter records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/json_rpc.h"
#include "tools/params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Arguments reach the readers through the server's own line parser.
  const auto parsed = sarvel::mcp::parse_json(text);
  if (!parsed) return 0;
  const nlohmann::json& arguments = *parsed;
  (void)sarvel::read_params<sarvel::GoogleSearchParams>(arguments);
  (void)sarvel::read_params<sarvel::ResearchTopicParams>(arguments);
  (void)sarvel::read_params<sarvel::ExtractWebpageParams>(arguments);
  (void)sarvel::read_params<sarvel::ExtractMultipleParams>(arguments);
  if (arguments.is_object()) {
    for (const auto& [key, value] : arguments.items()) {
      (void)sarvel::deserialize_lenient_u64(value);
      (void)sarvel::deserialize_lenient_bool(value);
    }
  }
  return 0;
}
