/*
 * Pins how parse_line sorts one line of input into NotJson, InvalidMessage, IgnoredNotification or
 * one of four JsonRpcMessage alternatives, and how answers are encoded back to single-line JSON.
 * kind_of flattens the nested variants into one enum, so a single table can cover id types, the
 * jsonrpc version, notification params, response and error shapes, nesting depth and invalid
 * UTF-8. The remaining tests check that requests keep their id and raw params, that
 * cancelled_request_id finds a cancellation's id, how results and errors are encoded, and the
 * debug_notation form.
 */
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "mcp/json_rpc.h"
#include "mcp/notifications.h"

namespace sarvel::mcp {
namespace {

enum class Kind { Request, Notification, Response, ErrorMessage, Invalid, NotJson, Ignored };

// The outer variant is checked first, then the message's alternative index.
Kind kind_of(const ParsedLine& parsed) {
  if (std::holds_alternative<NotJson>(parsed)) return Kind::NotJson;
  if (std::holds_alternative<InvalidMessage>(parsed)) return Kind::Invalid;
  if (std::holds_alternative<IgnoredNotification>(parsed)) return Kind::Ignored;
  const auto& message = std::get<JsonRpcMessage>(parsed);
  // Indices 0 to 3 follow the alternative order of JsonRpcMessage (request, notification,
  // response, error), so reordering that variant changes what every case means.
  switch (message.index()) {
    case 0: return Kind::Request;
    case 1: return Kind::Notification;
    case 2: return Kind::Response;
    default: return Kind::ErrorMessage;
  }
}

// nested_arrays(2) gives "[[]]", so depth d adds d levels inside whatever wraps it.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// For depth, an object wrapping kMaxJsonDepth - 1 arrays still parses and is only no message,
// while one more level makes the line NotJson.
TEST(JsonRpc, ClassifiesLines) {
  const struct {
    std::string line;
    Kind want;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", Kind::Request},
      {R"({"jsonrpc":"2.0","id":"abc","method":"x","params":[1]})", Kind::Request},
      {R"({"jsonrpc":"2.0","id":-5,"method":"ping","params":null})", Kind::Request},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})", Kind::Request},
      // Ids of the other JSON types are no ids.
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", Kind::Invalid},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", Kind::Invalid},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", Kind::Invalid},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", Kind::Invalid},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", Kind::Invalid},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", Kind::Invalid},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", Kind::Invalid},
      {R"({"id":1,"method":"ping"})", Kind::Invalid},
      {R"({"jsonrpc":2.0,"id":1,"method":"ping"})", Kind::Invalid},
      // Batches, scalars and objects that are no message.
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", Kind::Invalid},
      {"42", Kind::Invalid},
      {R"("text")", Kind::Invalid},
      {"{}", Kind::Invalid},
      {R"({"hello":"world"})", Kind::Invalid},
      // Notifications.
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Kind::Notification},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3,"reason":"x"}})",
       Kind::Notification},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"a"}})", Kind::Notification},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})", Kind::Invalid},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", Kind::Invalid},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"t","progress":1}})",
       Kind::Notification},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})", Kind::Invalid},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized","params":5})", Kind::Invalid},
      {R"({"jsonrpc":"2.0","method":"custom/event"})", Kind::Notification},
      // Notifications the protocol does not define are ignored, whatever their shape.
      {R"({"jsonrpc":"2.0","method":"notifications/whatever","params":5})", Kind::Ignored},
      {R"({"method":"notifications/whatever"})", Kind::Ignored},
      // ... but server-side ones are no message a client sends.
      {R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})", Kind::Invalid},
      // Responses and errors from the peer.
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", Kind::Response},
      {R"({"jsonrpc":"2.0","id":1,"result":null})", Kind::Response},
      {R"({"jsonrpc":"2.0","id":"x","error":{"code":-1,"message":"m"}})", Kind::ErrorMessage},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":"x","message":"m"}})", Kind::Invalid},
      {R"({"jsonrpc":"2.0","id":1,"error":"boom"})", Kind::Invalid},
      {R"({"jsonrpc":"2.0","result":{}})", Kind::Invalid},
      // Not JSON at all.
      {"hello world", Kind::NotJson},
      {R"({"jsonrpc":"2.0",)", Kind::NotJson},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}", Kind::NotJson},  // invalid UTF-8
      {R"({"a":1} {"b":2})", Kind::NotJson},
      {nested_arrays(100000), Kind::NotJson},
      {"{\"a\":" + nested_arrays(kMaxJsonDepth - 1) + "}", Kind::Invalid},
      {"{\"a\":" + nested_arrays(kMaxJsonDepth) + "}", Kind::NotJson},
      // Brackets inside strings do not count as nesting.
      {R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"s":")" + std::string(100000, '[') + R"(\"["}})",
       Kind::Request},
  };
  for (const auto& c : cases) {
    // Only the first 120 characters are traced, so the 100000-character lines stay readable in
    // failure output.
    SCOPED_TRACE(c.line.substr(0, 120));
    EXPECT_EQ(kind_of(parse_line(c.line)), c.want);
  }
}

TEST(JsonRpc, RequestKeepsIdAndRawParams) {
  auto parsed = parse_line(R"({"jsonrpc":"2.0","id":"7","method":"tools/call","params":{"name":"x","b":[1,2]}})");
  const auto& request = std::get<JsonRpcRequest>(std::get<JsonRpcMessage>(parsed));
  // A string id stays a string and is not turned into the number 7.
  EXPECT_EQ(request.id, nlohmann::json("7"));
  EXPECT_EQ(request.method, "tools/call");
  // params are kept as the parsed value, not as text.
  EXPECT_EQ(request.params, nlohmann::json::parse(R"({"name":"x","b":[1,2]})"));

  auto bare = parse_line(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  // A request without params gets null params.
  EXPECT_TRUE(std::get<JsonRpcRequest>(std::get<JsonRpcMessage>(bare)).params.is_null());
}

TEST(JsonRpc, CancelledRequestId) {
  auto parsed = parse_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"r1"}})");
  const auto& notification = std::get<JsonRpcNotification>(std::get<JsonRpcMessage>(parsed));
  ASSERT_NE(cancelled_request_id(notification), nullptr);
  EXPECT_EQ(*cancelled_request_id(notification), nlohmann::json("r1"));
  // A notification without params has no request id, so nullptr comes back.
  EXPECT_EQ(cancelled_request_id(JsonRpcNotification{"notifications/initialized", nullptr}), nullptr);
}

TEST(JsonRpc, EncodesAnswers) {
  // ordered_json keeps insertion order, so "z" is written before "a", and é is written raw.
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["z"] = 1;
  result["a"] = "é";
  EXPECT_EQ(encode_result(nlohmann::json(3), result), R"({"jsonrpc":"2.0","id":3,"result":{"z":1,"a":"é"}})");
  EXPECT_EQ(encode_result(nlohmann::json("x"), nlohmann::ordered_json::object()),
            R"({"jsonrpc":"2.0","id":"x","result":{}})");
  // Without data, the error object has no "data" key at all.
  EXPECT_EQ(encode_error(nlohmann::json(-1), ErrorData{-32601, "foo/bar", std::nullopt}),
            R"({"jsonrpc":"2.0","id":-1,"error":{"code":-32601,"message":"foo/bar"}})");
  EXPECT_EQ(encode_error(nlohmann::json(1), ErrorData{-32022, "m", nlohmann::json{{"a", 1}}}),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32022,"message":"m","data":{"a":1}}})");
  // The invalid-request answer has no id member.
  EXPECT_EQ(encode_invalid_request(), R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"}})");
  // A tool result holding bytes that are not UTF-8 is still written, never thrown on.
  nlohmann::ordered_json odd = nlohmann::ordered_json::object();
  odd["text"] = std::string("a\xff" "b");
  // The 0xFF byte is replaced by EF BF BD, the UTF-8 encoding of U+FFFD.
  EXPECT_EQ(encode_result(nlohmann::json(1), odd), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"text\":\"a\xEF\xBF\xBD" "b\"}}");
}

TEST(JsonRpc, DebugNotation) {
  // Ids and params appear in JSON notation and method names as quoted strings.
  EXPECT_EQ(debug_notation(JsonRpcRequest{1, "tools/list", nullptr}),
            R"(Request { id: 1, method: "tools/list", params: null })");
  EXPECT_EQ(debug_notation(JsonRpcNotification{"notifications/initialized", nullptr}),
            R"(Notification { method: "notifications/initialized", params: null })");
  EXPECT_EQ(debug_notation(JsonRpcResponse{"a", nlohmann::json::object()}), R"(Response { id: "a", result: {} })");
}

}  // namespace
}  // namespace sarvel::mcp
