// The four tools' parameter records.
//
// The reading of the records (and the field list that the input schemas are
// generated from) is declared below the records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sarvel {

struct GoogleSearchParams {
  std::string query;
  std::optional<std::uint32_t> num_results;
  std::optional<std::string> site;
  std::optional<std::string> language;
  std::optional<std::string> date_restrict;
  std::optional<std::string> exact_terms;
  std::optional<std::string> result_type;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> results_per_page;
  std::optional<std::string> sort;
};

struct ResearchTopicParams {
  std::string topic;
  std::optional<std::string> depth;
  std::optional<std::uint32_t> num_sources;
  std::optional<std::vector<std::string>> focus_areas;
};

struct ExtractWebpageParams {
  std::string url;
  std::optional<std::string> format;
  std::optional<bool> full_content;
  std::optional<std::uint64_t> max_length;
};

struct ExtractMultipleParams {
  std::vector<std::string> urls;
  std::optional<std::string> format;
};

}  // namespace sarvel
