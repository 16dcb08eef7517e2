// The search service's wire forms: the JSON body of a search request and the
// strict decoding of its answers (a list of SearchResult, or an ApiError).
//
// Pure functions; any thread. They never throw.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_provider.h"

namespace sarvel {

// The service's JSON error body.
struct ApiError {
  std::string message;  // empty when the body has no "message"
};

// `request` as compact JSON: exactly the nine keys query, site, exact_terms,
// language, date_restrict, result_type, results_per_page, start, sort in that
// order; an absent string is written null; no white space.
std::string encode_search_request(const SearchRequest& request);

// Decodes a 200 answer: one JSON array (JSON white space around it allowed,
// nothing else) whose elements are SearchResult records. A record is an
// object (unknown keys skipped; a known key twice, a missing required key or
// a value of the wrong type fails) or an array of exactly nine values in
// field order. `position` must be null or an integer 0..4294967295 written
// without fraction or exponent. Nothing when the body is anything else.
std::optional<std::vector<SearchResult>> decode_search_results(std::string_view body);

// Decodes an error body: an object whose optional "message" is a string
// (unknown keys skipped, "message" twice fails), or an array of zero values
// or of one string. Nothing when the body is anything else.
std::optional<ApiError> decode_api_error(std::string_view body);

}  // namespace sarvel
