/*
 * Reads a tool call's JSON arguments into the four parameter records. One compile-time table per
 * record pairs each JSON key with a pointer to the member it fills. The index of that pointer's
 * variant alternative serves as the field's FieldKind, so the same table yields both the FieldInfo
 * spans the schema side walks and the reader's dispatch. read_record walks the object's members,
 * matches each key against the table and lets overload resolution on the member's type pick a
 * read_field overload. It then checks that each required field was seen, and the macro at the end
 * emits the three public specialisations per record.
 */
#include "tools/params.h"

#include <array>
#include <limits>
#include <variant>

#include <nlohmann/json.hpp>

#include "tools/json_description.h"

namespace sarvel {
namespace {

// A pointer to a record member of one of the supported field types. The
// alternatives are in FieldKind's order, so a field's kind is the index of
// the alternative that holds its member.
template <class R>
using MemberPointer = std::variant<std::string R::*,                              // Text
                                   std::optional<std::string> R::*,               // OptionalText
                                   std::vector<std::string> R::*,                 // TextList
                                   std::optional<std::vector<std::string>> R::*,  // OptionalTextList
                                   std::optional<std::uint32_t> R::*,             // LenientU32
                                   std::optional<std::uint64_t> R::*,             // LenientU64
                                   std::optional<bool> R::*>;                     // LenientBool

// One table entry: the exact JSON key and the member it fills. kind() relies on the variant's
// alternatives and FieldKind's enumerators staying in the same order; reordering one without the
// other would misclassify fields, for example index 4 must stay LenientU32.
template <class R>
struct Field {
  std::string_view name;
  MemberPointer<R> member;

  constexpr FieldKind kind() const { return static_cast<FieldKind>(member.index()); }
};

// Only declared, so asking for the fields of a type without a specialisation below fails to
// compile rather than reading nothing.
template <class R>
struct Record;

// Each record's fields, in declaration order: the one place where they are
// listed.
template <>
struct Record<GoogleSearchParams> {
  using P = GoogleSearchParams;
  static constexpr std::string_view kName = "GoogleSearchParams";
  // Keys are compared byte for byte with the object's keys, so they must match the JSON spelling
  // exactly; this order is also the order required fields are checked in.
  static constexpr Field<P> kFields[] = {
      {"query", &P::query},
      {"num_results", &P::num_results},
      {"site", &P::site},
      {"language", &P::language},
      {"date_restrict", &P::date_restrict},
      {"exact_terms", &P::exact_terms},
      {"result_type", &P::result_type},
      {"page", &P::page},
      {"results_per_page", &P::results_per_page},
      {"sort", &P::sort},
  };
};

template <>
struct Record<ResearchTopicParams> {
  using P = ResearchTopicParams;
  static constexpr std::string_view kName = "ResearchTopicParams";
  static constexpr Field<P> kFields[] = {
      {"topic", &P::topic},
      {"depth", &P::depth},
      {"num_sources", &P::num_sources},
      {"focus_areas", &P::focus_areas},
  };
};

template <>
struct Record<ExtractWebpageParams> {
  using P = ExtractWebpageParams;
  static constexpr std::string_view kName = "ExtractWebpageParams";
  static constexpr Field<P> kFields[] = {
      {"url", &P::url},
      {"format", &P::format},
      {"full_content", &P::full_content},
      {"max_length", &P::max_length},
  };
};

template <>
struct Record<ExtractMultipleParams> {
  using P = ExtractMultipleParams;
  static constexpr std::string_view kName = "ExtractMultipleParams";
  static constexpr Field<P> kFields[] = {
      {"urls", &P::urls},
      {"format", &P::format},
  };
};

// Expands one FieldInfo per table index at compile time, so kFieldInfos lives in static storage
// and the span handed out by record_fields never dangles.
template <class R, std::size_t... I>
constexpr std::array<FieldInfo, sizeof...(I)> field_infos(std::index_sequence<I...>) {
  return {FieldInfo{Record<R>::kFields[I].name, Record<R>::kFields[I].kind()}...};
}

template <class R>
inline constexpr auto kFieldInfos =
    field_infos<R>(std::make_index_sequence<std::size(Record<R>::kFields)>());

using ReadResult = Result<void, std::string>;

// A number, boolean, null or container fails with the shared type message naming "a string"; no
// conversion is attempted.
ReadResult read_field(std::string& out, const nlohmann::json& value) {
  if (!value.is_string()) return invalid_type_message(value, "a string");
  out = value.get_ref<const std::string&>();
  return {};
}

// A null clears the value; anything else is read as a plain string into a freshly emplaced value,
// so a wrong type fails with the same "a string" message as a required field.
ReadResult read_field(std::optional<std::string>& out, const nlohmann::json& value) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  return read_field(out.emplace(), value);
}

// The first non-string element stops the read; for ["a", 3] the message names 3, and the partly
// filled list is discarded along with the whole record.
ReadResult read_field(std::vector<std::string>& out, const nlohmann::json& value) {
  if (!value.is_array()) return invalid_type_message(value, "a sequence");
  out.clear();
  for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
    if (!element.is_string()) return invalid_type_message(element, "a string");
    out.push_back(element.get_ref<const std::string&>());
  }
  return {};
}

ReadResult read_field(std::optional<std::vector<std::string>>& out, const nlohmann::json& value) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  return read_field(out.emplace(), value);
}

ReadResult read_field(std::optional<std::uint64_t>& out, const nlohmann::json& value) {
  auto read = deserialize_lenient_u64(value);
  if (!read) return std::move(read).error();
  out = *read;
  return {};
}

// Reads through the 64-bit reader and then saturates instead of wrapping: "5000000000" gives
// 4294967295, and an absent value stays absent.
ReadResult read_field(std::optional<std::uint32_t>& out, const nlohmann::json& value) {
  std::optional<std::uint64_t> wide;
  if (auto read = read_field(wide, value); !read) return read;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (wide) out = static_cast<std::uint32_t>(*wide > kMax ? kMax : *wide);
  else out.reset();
  return {};
}

ReadResult read_field(std::optional<bool>& out, const nlohmann::json& value) {
  auto read = deserialize_lenient_bool(value);
  if (!read) return std::move(read).error();
  out = *read;
  return {};
}

// Each member's key is looked up by a linear scan of the table, and a key that names no field is
// skipped. given records which entries were read, so a required string that arrives as "" still
// counts as present.
template <class R>
Result<R, std::string> read_record(const nlohmann::json& arguments) {
  constexpr auto& fields = Record<R>::kFields;
  if (!arguments.is_object()) {
    return fail(invalid_type_message(arguments, "struct " + std::string(Record<R>::kName)));
  }
  R record{};
  std::array<bool, std::size(fields)> given{};
  // The object is a map sorted by key bytes, so this visits members in
  // ascending byte order and the first bad one decides.
  for (const auto& member_entry : arguments.get_ref<const nlohmann::json::object_t&>()) {
    const std::string& key = member_entry.first;
    const nlohmann::json& value = member_entry.second;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (fields[i].name != key) continue;
      // std::visit hands over the member pointer with its concrete type, so record.*member picks
      // the matching read_field overload at compile time.
      auto read = std::visit([&](auto member) { return read_field(record.*member, value); },
                             fields[i].member);
      if (!read) return fail(std::move(read).error());
      given[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    // Only Text and TextList fields are required; a missing optional field keeps the empty value
    // from the value-initialised record.
    if (is_required(fields[i].kind()) && !given[i]) {
      return fail("missing field `" + std::string(fields[i].name) + "`");
    }
  }
  return record;
}

}  // namespace

// Defines the three public specialisations for one record from its table; every record listed in
// params.h needs a line below, or the declared specialisations stay undefined.
#define SARVEL_PARAMS_RECORD(R)                                                         \
  template <>                                                                           \
  std::span<const FieldInfo> record_fields<R>() {                                       \
    return kFieldInfos<R>;                                                              \
  }                                                                                     \
  template <>                                                                           \
  std::string_view record_name<R>() {                                                   \
    return Record<R>::kName;                                                            \
  }                                                                                     \
  template <>                                                                           \
  Result<R, std::string> read_params<R>(const nlohmann::json& arguments) {              \
    return read_record<R>(arguments);                                                   \
  }

SARVEL_PARAMS_RECORD(GoogleSearchParams)
SARVEL_PARAMS_RECORD(ResearchTopicParams)
SARVEL_PARAMS_RECORD(ExtractWebpageParams)
SARVEL_PARAMS_RECORD(ExtractMultipleParams)

#undef SARVEL_PARAMS_RECORD

}  // namespace sarvel
