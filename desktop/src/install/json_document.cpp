#include "install/json_document.h"

#include "json/parse.h"

namespace sarvel {

Result<nlohmann::json> parse_json_document(std::string_view text) { return json::parse(text, kMaxJsonDepth); }

std::string write_pretty_json(const nlohmann::json& value) {
  // Every string in a document read by parse_json_document is valid UTF-8;
  // `replace` only keeps a stray invalid byte from throwing.
  return value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sarvel
