/*
 * Tests the MCP request dispatcher end to end: each test sends a method name and JSON params and
 * compares the rendered answer text with an expected string. Session ties a ResearchServer, whose
 * search provider counts its calls, to one Connection, and run_here drives each awaitable dispatch
 * on a private io_context until it finishes. Most tests first send initialize, or mark the
 * connection as negotiated, because the version on record decides which methods are answered and
 * whether results carry resultType and cache hints. Golden files under tests/desktop/golden hold
 * the expected tools/list answers. The tests cover the method table, the _meta version and
 * capability checks, tools/call argument errors, malformed params and id echoing.
 */
#include "mcp/dispatch.h"

#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "mcp/input_schema.h"
#include "support/async.h"
#include "support/fake_search_provider.h"
#include "support/files.h"

namespace sarvel::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Answer = Result<ordered_json, ErrorData>;

// Runs one dispatch to completion on the calling thread.
Answer run_here(asio::awaitable<Answer> task) {
  // A fresh io_context for each call means the dispatches share nothing except the server and
  // connection passed in; run() returns once the spawned coroutine has nothing left to do.
  asio::io_context io;
  // Carries the result out of the coroutine, because a detached spawn throws away the coroutine's
  // own return value.
  std::optional<Answer> answer;
  // The by-reference capture of answer and task relies on io.run() below blocking until the
  // coroutine is done with both.
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { answer.emplace(co_await std::move(task)); }, asio::detached);
  io.run();
  // Moves the result out; it has been set because run() drove the coroutine to completion.
  return std::move(*answer);
}

std::string text_of(const Answer& answer) {
  // Success renders as the result's compact dump and failure as "error " plus the error's JSON, so
  // each expectation is a single string comparison; ordered_json keeps insertion order, so member
  // order in the expected strings matters.
  return answer ? answer->dump() : "error " + to_json(answer.error()).dump();
}

// The clientCapabilities member with an empty object, spliced into _meta strings so a request
// carries both negotiation fields rather than the version alone.
constexpr const char* kCaps = R"("io.modelcontextprotocol/clientCapabilities":{})";

// One MCP connection to a server whose searches are counted.
class Session {
 public:
  // The server is built mutable only to plug in the counting provider, then kept as a const
  // pointer, which is the form dispatch_request receives.
  Session() {
    auto server = std::make_shared<ResearchServer>();
    server->provider = provider_;
    server_ = server;
  }

  // The answer to `method` with `params` (JSON text): the result's JSON text,
  // or "error " and the error's.
  std::string answer(const std::string& method, std::string_view params = "null") {
    // Params are parsed with nlohmann::json, so a malformed params string throws before any
    // dispatch; the "null" default gives JSON null params. Every call shares connection_, so state
    // set by initialize carries over to later calls.
    return text_of(run_here(dispatch_request(server_, connection_, method, json::parse(params))));
  }

  // A JSON-RPC request line in, the response line out, as the service loop
  // would write it (the id echoed unchanged).
  std::string respond(std::string_view line) {
    json request = json::parse(line);
    // A request without params gets JSON null, the same as answer()'s default.
    json params = request.contains("params") ? request["params"] : json();
    Answer answer = run_here(
        dispatch_request(server_, connection_, request["method"].get<std::string>(), std::move(params)));
    // The id is copied from the parsed request unchanged, so large unsigned numbers and escaped
    // strings come back as parsed; member order is jsonrpc, id, then exactly one of result or
    // error.
    ordered_json response = {{"jsonrpc", "2.0"}, {"id", ordered_json(request["id"])}};
    if (answer) {
      response["result"] = *answer;
    } else {
      response["error"] = to_json(answer.error());
    }
    return response.dump();
  }

  // Opens the connection with "initialize" for `version`, as the handshake
  // does for a known version.
  std::string initialize(std::string_view version) {
    // For an unknown version the answer names the server's fallback version, not the one requested
    // (see InitializeNegotiatesAndStoresThePeerInfo).
    return answer("initialize", initialize_params(version));
  }

  // Static so tests can build the same params to compare with the stored peer info or to seed a
  // bare Connection; for example, version "X" gives
  // {"protocolVersion":"X","capabilities":{},"clientInfo":{"name":"test","version":"1"}}.
  static std::string initialize_params(std::string_view version) {
    return std::string(R"({"protocolVersion":")") + std::string(version) +
           R"(","capabilities":{},"clientInfo":{"name":"test","version":"1"}})";
  }

  // Lets tests set or inspect negotiation state directly instead of going through dispatch.
  Connection& connection() { return *connection_; }
  // Counts the searches made by tool bodies; tests use it to show that rejected calls never reach
  // the provider.
  int searches() const { return provider_->searches(); }

 private:
  // Finds nothing and counts its searches.
  std::shared_ptr<testing::FakeSearchProvider> provider_ = std::make_shared<testing::FakeSearchProvider>();
  // Const view of the server built in the constructor, shared with every dispatch this Session
  // makes.
  std::shared_ptr<const ResearchServer> server_;
  // One connection per Session; its peer info, negotiated flag and version on record persist
  // across answer() calls.
  std::shared_ptr<Connection> connection_ = std::make_shared<Connection>();
};

std::string read_golden(const std::string& name) {
  // SARVEL_SOURCE_DIR must come from the build; trailing newlines are stripped because dump()
  // output ends without one.
  std::string s = testing::read_file(std::string(SARVEL_SOURCE_DIR) + "/tests/desktop/golden/" + name);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// --- tools/list -------------------------------------------------------------

TEST(DispatchTest, ToolsListMatchesTheGoldenAnswerForEachVersion) {
  // Each version has its own golden file because the later one adds resultType and cache hints to
  // the answer.
  for (const char* version : {"2025-06-18", "2026-07-28"}) {
    SCOPED_TRACE(version);
    Session session;
    // The initialize answer is ignored; only the version it leaves on the connection matters here.
    session.initialize(version);
    std::string want = read_golden(std::string("tools_list_") + version + ".json");
    // An empty read means the file is missing or blank, so the test stops instead of comparing
    // against nothing.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(session.answer("tools/list"), want);
    // A cursor is ignored; a second answer is the same, byte for byte.
    EXPECT_EQ(session.answer("tools/list", R"({"cursor":"abc"})"), want);
  }
}

TEST(DispatchTest, WarmToolsListGeneratesNoSchema) {
  Session session;
  session.initialize("2025-06-18");
  session.answer("tools/list");
  // The counter is per thread, and run_here dispatches on the calling thread, so every schema
  // built by the calls below would show up here. The first tools/list has already filled the
  // cache.
  const std::size_t generated = schema_generations_on_this_thread();
  session.answer("tools/list");
  // This tools/call fails for lack of arguments but still goes through the tool's input schema,
  // and must not build it again either.
  session.answer("tools/call", R"({"name":"google_search"})");
  EXPECT_EQ(schema_generations_on_this_thread(), generated);
}

// Runs 64 tools/list dispatches on the shared test runtime's executor, possibly on several threads
// at once; each must match the answer from a single-threaded Session.
TEST(DispatchTest, ConcurrentToolsListsOnManyWorkersAnswerAlike) {
  Session session;
  session.initialize("2026-07-28");
  const std::string want = session.answer("tools/list");
  // A separate server without the counting provider, and a connection whose peer info is set
  // directly instead of through initialize; the expected answer shows that set_peer_info alone
  // puts the version in force for tools/list.
  auto server = std::make_shared<const ResearchServer>();
  auto connection = std::make_shared<Connection>();
  connection->set_peer_info(json::parse(Session::initialize_params("2026-07-28")));
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 64; ++i) {
    answers.push_back(asio::co_spawn(
        testing::test_runtime().executor(),
        [server, connection]() -> asio::awaitable<std::string> {
          // The shared pointers are captured by value, so server and connection stay alive for
          // every coroutine, however late it runs.
          co_return text_of(co_await dispatch_request(server, connection, "tools/list", json()));
        },
        asio::use_future));
  }
  // get() blocks on each future in turn and rethrows anything the coroutine threw.
  for (auto& answer : answers) EXPECT_EQ(answer.get(), want);
}

// --- The method table ---------------------------------------------------------

TEST(DispatchTest, EveryMethodGetsItsAnswerByVersion) {
  // One row per method, with the expected text under the earlier and the later version. Ping is
  // answered with {} only before the later version. Lists gain resultType from it. Unsupported
  // methods give -32601 with the method name as message, even an empty name. An unknown tool gives
  // -32602.
  const struct {
    const char* method;
    const char* params;
    const char* before_2026;  // after "initialize" for 2025-06-18
    const char* from_2026;    // after "initialize" for 2026-07-28
  } cases[] = {
      {"ping", "null", "{}", R"(error {"code":-32601,"message":"ping"})"},
      {"ping", "{}", "{}", R"(error {"code":-32601,"message":"ping"})"},
      {"completion/complete",
       R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":"v"}})",
       R"({"completion":{"values":[]}})", R"({"resultType":"complete","completion":{"values":[]}})"},
      {"logging/setLevel", R"({"level":"info"})", R"(error {"code":-32601,"message":"logging/setLevel"})",
       R"(error {"code":-32601,"message":"logging/setLevel"})"},
      {"prompts/get", R"({"name":"p"})", R"(error {"code":-32601,"message":"prompts/get"})",
       R"(error {"code":-32601,"message":"prompts/get"})"},
      {"prompts/list", R"({"cursor":"c"})", R"({"prompts":[]})",
       R"({"resultType":"complete","prompts":[]})"},
      {"resources/list", "null", R"({"resources":[]})", R"({"resultType":"complete","resources":[]})"},
      {"resources/templates/list", "{}", R"({"resourceTemplates":[]})",
       R"({"resultType":"complete","resourceTemplates":[]})"},
      {"resources/read", R"({"uri":"file:///a"})", R"(error {"code":-32601,"message":"resources/read"})",
       R"(error {"code":-32601,"message":"resources/read"})"},
      {"resources/subscribe", R"({"uri":"file:///a"})",
       R"(error {"code":-32601,"message":"resources/subscribe"})",
       R"(error {"code":-32601,"message":"resources/subscribe"})"},
      {"resources/unsubscribe", R"({"uri":"file:///a"})",
       R"(error {"code":-32601,"message":"resources/unsubscribe"})",
       R"(error {"code":-32601,"message":"resources/unsubscribe"})"},
      {"subscriptions/listen", "{}", R"(error {"code":-32601,"message":"subscriptions/listen"})",
       R"(error {"code":-32601,"message":"subscriptions/listen"})"},
      {"tools/call", R"({"name":"no_such_tool"})", R"(error {"code":-32602,"message":"tool not found"})",
       R"(error {"code":-32602,"message":"tool not found"})"},
      {"tasks/get", R"({"taskId":"t"})", R"(error {"code":-32601,"message":"tasks/get"})",
       R"(error {"code":-32601,"message":"tasks/get"})"},
      {"tasks/update", R"({"taskId":"t"})", R"(error {"code":-32601,"message":"tasks/update"})",
       R"(error {"code":-32601,"message":"tasks/update"})"},
      {"tasks/cancel", R"({"taskId":"t"})", R"(error {"code":-32601,"message":"tasks/cancel"})",
       R"(error {"code":-32601,"message":"tasks/cancel"})"},
      {"foo/bar", R"({"x":1})", R"(error {"code":-32601,"message":"foo/bar"})",
       R"(error {"code":-32601,"message":"foo/bar"})"},
      {"", "null", R"(error {"code":-32601,"message":""})", R"(error {"code":-32601,"message":""})"},
  };
  // Both sessions are reused across all rows, so only their initialize calls set the version for
  // every row.
  Session before;
  before.initialize("2025-06-18");
  Session from;
  from.initialize("2026-07-28");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    EXPECT_EQ(before.answer(c.method, c.params), c.before_2026);
    EXPECT_EQ(from.answer(c.method, c.params), c.from_2026);
  }
}

TEST(DispatchTest, ToolsListCarriesCacheHintsFrom2026) {
  Session before;
  before.initialize("2025-06-18");
  // An earlier-version tools/list has exactly one member, tools, with no resultType or cache
  // hints.
  EXPECT_EQ(json::parse(before.answer("tools/list")).size(), 1u);
  Session from;
  from.initialize("2026-07-28");
  // rfind(prefix, 0) == 0 is a prefix test, because rfind starting at position 0 can only match
  // there; the later version puts resultType, ttlMs and cacheScope "public" before tools.
  EXPECT_EQ(from.answer("tools/list").rfind(R"({"resultType":"complete","ttlMs":0,"cacheScope":"public","tools":[)", 0), 0u);
}

TEST(DispatchTest, DiscoverAnswersWithTheServerDescription) {
  Session session;
  // server/discover is sent with no initialize, carrying both negotiation fields in _meta; its
  // answer uses cacheScope "private", unlike tools/list's "public".
  const std::string meta = std::string(R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18",)") + kCaps + "}}";
  EXPECT_EQ(session.answer("server/discover", meta),
            R"({"resultType":"complete","supportedVersions":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"],)"
            R"("capabilities":{"tools":{}},"ttlMs":0,"cacheScope":"private",)"
            R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"sarvel-mcp","version":"1.1.1"}}})");
}

// With no initialize there is no version in force, and answers take the earlier form: ping is
// answered and lists carry no resultType.
TEST(DispatchTest, RequestsBeforeAnyInitializeHaveNoVersionInForce) {
  Session session;
  EXPECT_EQ(session.answer("ping"), "{}");
  EXPECT_EQ(session.answer("prompts/list"), R"({"prompts":[]})");
}

// --- Checks before the dispatch ---------------------------------------------

TEST(DispatchTest, MetaVersionAndNegotiationChecks) {
  const std::string both_2026 =
      std::string(R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)") + kCaps + "}}";
  // The supported list that follows "requested" in every -32022 error; it matches discover's
  // supportedVersions.
  const std::string unsupported_data =
      R"("supported":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"]}})";
  const struct {
    const char* method;
    std::string params;
    std::string want;
  } cases[] = {
      // An unknown version string, whatever the method; checked first.
      {"ping", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2024-10-07"}})",
       R"(error {"code":-32022,"message":"Unsupported protocol version","data":{"requested":"2024-10-07",)" +
           unsupported_data},
      {"tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-2"}})",
       R"(error {"code":-32022,"message":"Unsupported protocol version","data":{"requested":"2026-07-2",)" +
           unsupported_data},
      {"server/discover", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":""}})",
       R"(error {"code":-32022,"message":"Unsupported protocol version","data":{"requested":"",)" +
           unsupported_data},
      {"foo/bar", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01"}})",
       R"(error {"code":-32022,"message":"Unsupported protocol version","data":{"requested":"2099-01-01",)" +
           unsupported_data},
      // 2026 in its own _meta needs the capabilities too.
      {"ping", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})",
       R"(error {"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities"})"},
      {"ping", both_2026, R"(error {"code":-32601,"message":"ping"})"},
      {"tools/list", both_2026, ""},
      // A version given as a number counts as missing.
      {"server/discover", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":5}})",
       R"(error {"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities"})"},
      {"server/discover", "null",
       R"(error {"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities"})"},
      {"server/discover",
       R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18","io.modelcontextprotocol/clientCapabilities":{"roots":{"listChanged":"yes"}}}})",
       R"(error {"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities"})"},
      // A known version before 2026 without capabilities is not checked, and
      // it is the version in force.
      {"ping", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-03-26"}})", "{}"},
      {"prompts/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-03-26"}})",
       R"({"prompts":[]})"},
      // The checks come before the method table, also for unknown methods.
      {"foo/bar", both_2026, R"(error {"code":-32601,"message":"foo/bar"})"},
  };
  // A fresh session initialized with the later version for each case keeps one case's _meta from
  // affecting the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    Session session;
    session.initialize("2026-07-28");
    std::string got = session.answer(c.method, c.params);
    // An empty want stands for a successful tools/list, checked only by prefix because its full
    // body is long.
    if (c.want.empty()) {
      EXPECT_EQ(got.rfind(R"({"resultType":"complete","ttlMs":0)", 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// A version in the request's own _meta overrides the initialized one for that request, so
// resources/list comes back in the earlier form without resultType.
TEST(DispatchTest, OwnMetaVersionOverridesTheVersionOnRecord) {
  Session session;
  session.initialize("2026-07-28");
  EXPECT_EQ(session.answer("resources/list",
                           R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}})"),
            R"({"resources":[]})");
}

// Once set_meta_negotiated is called, every request except initialize must carry both _meta
// fields, and each missing field is named in the -32602 message.
TEST(DispatchTest, MetaNegotiatedConnectionChecksEveryRequestButInitialize) {
  Session session;
  session.connection().set_meta_negotiated();
  const std::string both =
      std::string(R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18",)") + kCaps + "}}";
  EXPECT_EQ(session.answer("prompts/list"),
            R"(error {"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities"})");
  EXPECT_EQ(session.answer("prompts/list", both), R"({"prompts":[]})");
  // A _meta-checked ping is not answered, whatever its version.
  EXPECT_EQ(session.answer("ping", both), R"(error {"code":-32601,"message":"ping"})");
  // initialize is exempt from the _meta requirement and still negotiates normally on a negotiated
  // connection.
  EXPECT_EQ(session.initialize("2025-06-18").rfind(R"({"protocolVersion":"2025-06-18")", 0), 0u);
}

// --- initialize -------------------------------------------------------------------

TEST(DispatchTest, InitializeNegotiatesAndStoresThePeerInfo) {
  // Known versions are echoed back. Unknown, truncated or empty strings all fall back to the same
  // server default. The stored peer info is the whole params object as sent, including the
  // requested string.
  const struct {
    const char* requested;
    const char* answered;
  } cases[] = {
      {"2024-11-05", "2024-11-05"}, {"2025-06-18", "2025-06-18"}, {"2026-07-28", "2026-07-28"},
      {"2099-01-01", "2025-11-25"}, {"2026-07-2", "2025-11-25"},  {"", "2025-11-25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    Session session;
    EXPECT_EQ(session.initialize(c.requested),
              std::string(R"({"protocolVersion":")") + c.answered +
                  R"(","capabilities":{"tools":{}},"serverInfo":{"name":"sarvel-mcp","version":"1.1.1"}})");
    auto peer = session.connection().peer_info();
    ASSERT_TRUE(peer);
    EXPECT_EQ(*peer, json::parse(Session::initialize_params(c.requested)));
  }
}

TEST(DispatchTest, InitializeWithAnUnknownVersionLogsTheFallback) {
  ::setenv(kLogFilterVariable, "warn", 1);
  install_logger();
  Session session;
  ::testing::internal::CaptureStderr();
  session.initialize("2099-01-01");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // Only the level marker, the message and the two key=value fields are checked, not the whole
  // line.
  EXPECT_NE(logged.find(" WARN "), std::string::npos) << logged;
  EXPECT_NE(logged.find("client requested unsupported protocol version; falling back to server default"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("client_requested=2099-01-01"), std::string::npos) << logged;
  EXPECT_NE(logged.find("server_fallback=2025-11-25"), std::string::npos) << logged;
}

TEST(DispatchTest, ASecondInitializeStoresItsVersionAsSent) {
  Session session;
  session.initialize("2025-06-18");
  EXPECT_EQ(session.answer("ping"), "{}");
  // The answer names the fallback, but the connection keeps the requested string as its version,
  // which changes how later requests are handled.
  EXPECT_EQ(session.initialize("2099-01-01").rfind(R"({"protocolVersion":"2025-11-25")", 0), 0u);
  // 2099-01-01 sorts after 2026-07-28 and is now the version in force.
  EXPECT_EQ(session.answer("ping"), R"(error {"code":-32601,"message":"ping"})");
  EXPECT_EQ(session.answer("tools/list").rfind(R"({"resultType":"complete","ttlMs":0,"cacheScope":"public")", 0), 0u);
}

// initialize skips both the negotiated-connection requirement and the _meta version check; its
// unknown _meta version would otherwise give -32022.
TEST(DispatchTest, InitializeSkipsTheChecks) {
  Session session;
  session.connection().set_meta_negotiated();
  std::string params = R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"c","version":"1"},)"
                       R"("_meta":{"io.modelcontextprotocol/protocolVersion":"1999-01-01"}})";
  EXPECT_EQ(session.answer("initialize", params).rfind(R"({"protocolVersion":"2025-06-18")", 0), 0u);
}

// --- tools/call ---------------------------------------------------------------------

TEST(DispatchTest, ToolsCallAnswers) {
  // Unreadable arguments give a successful result with isError true and a text message, not a
  // JSON-RPC error, and make no search. An unknown tool gives -32602, and a missing name gives
  // method-not-found. Only readable calls reach the provider; for example, query 5 yields "invalid
  // type: integer `5`, expected a string".
  const struct {
    const char* version;
    const char* params;
    const char* want;
    int searches;
  } cases[] = {
      {"2025-06-18", R"({"name":"no_such_tool","arguments":{"query":"q"}})",
       R"(error {"code":-32602,"message":"tool not found"})", 0},
      {"2025-06-18", R"({"arguments":{"query":"q"}})", R"(error {"code":-32601,"message":"tools/call"})", 0},
      {"2025-06-18", R"({"name":"google_search"})",
       R"({"content":[{"type":"text","text":"failed to deserialize parameters: missing field `query`"}],"isError":true})",
       0},
      {"2025-06-18", R"({"name":"google_search","arguments":null})",
       R"({"content":[{"type":"text","text":"failed to deserialize parameters: missing field `query`"}],"isError":true})",
       0},
      {"2025-06-18", R"({"name":"google_search","arguments":{"query":5}})",
       R"({"content":[{"type":"text","text":"failed to deserialize parameters: invalid type: integer `5`, expected a string"}],"isError":true})",
       0},
      {"2026-07-28", R"({"name":"extract_multiple_webpages","arguments":{"urls":"abc"}})",
       R"({"resultType":"complete","content":[{"type":"text","text":"failed to deserialize parameters: invalid type: string \"abc\", expected a sequence"}],"isError":true})",
       0},
      {"2026-07-28", R"({"name":"research_topic","arguments":{"topic":"t","num_sources":true}})",
       R"({"resultType":"complete","content":[{"type":"text","text":"failed to deserialize parameters: expected a number or numeric string, got true"}],"isError":true})",
       0},
      {"2025-06-18", R"({"name":"extract_webpage_content","arguments":{"url":"u","full_content":"maybe"}})",
       R"({"content":[{"type":"text","text":"failed to deserialize parameters: could not parse \"maybe\" as a boolean"}],"isError":true})",
       0},
      // A readable call runs the tool body; unknown members are ignored.
      {"2025-06-18", R"({"name":"google_search","arguments":{"query":"q","colour":[1,{}]}})",
       R"({"content":[{"type":"text","text":"No results found for \"q\"."}],"isError":false})", 1},
      {"2026-07-28", R"({"name":"google_search","arguments":{"query":"q"}})",
       R"({"resultType":"complete","content":[{"type":"text","text":"No results found for \"q\"."}],"isError":false})",
       1},
  };
  // Each case gets a new Session, so the search count starts at zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.params);
    Session session;
    session.initialize(c.version);
    EXPECT_EQ(session.answer("tools/call", c.params), c.want);
    // Shows whether the tool body ran: one search for readable calls, none for any kind of
    // rejection.
    EXPECT_EQ(session.searches(), c.searches);
  }
}

// --- Bad input ----------------------------------------------------------------

// A listed method whose params lack their form is answered as an unknown
// method, with its own name.
TEST(DispatchTest, ParamsOfTheWrongShapeGetMethodNotFound) {
  const struct {
    const char* method;
    const char* params;
  } cases[] = {
      {"initialize", "null"},
      {"initialize", "[]"},
      {"initialize", R"({"capabilities":{},"clientInfo":{"name":"c","version":"1"}})"},
      {"initialize", R"({"protocolVersion":5,"capabilities":{},"clientInfo":{"name":"c","version":"1"}})"},
      {"initialize", R"({"protocolVersion":"2025-06-18","capabilities":[],"clientInfo":{"name":"c","version":"1"}})"},
      {"initialize", R"({"protocolVersion":"2025-06-18","capabilities":{"roots":true},"clientInfo":{"name":"c","version":"1"}})"},
      {"initialize", R"({"protocolVersion":"2025-06-18","capabilities":{"experimental":{"x":1}},"clientInfo":{"name":"c","version":"1"}})"},
      {"initialize", R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"c"}})"},
      {"initialize", R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"c","version":1}})"},
      {"initialize", R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"c","version":"1","icons":[{}]}})"},
      {"initialize", R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":"c"})"},
      {"ping", "5"},
      {"ping", R"("x")"},
      {"ping", "[]"},
      {"ping", R"({"_meta":5})"},
      {"ping", R"({"_meta":{"progressToken":{}}})"},
      {"completion/complete", "null"},
      {"completion/complete", R"({"ref":{"type":"ref/other","name":"p"},"argument":{"name":"a","value":"v"}})"},
      {"completion/complete", R"({"ref":{"type":"ref/prompt"},"argument":{"name":"a","value":"v"}})"},
      {"completion/complete", R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a"}})"},
      {"completion/complete", R"({"ref":{"type":"ref/resource","uri":"u"},"argument":{"name":"a","value":"v"},"context":{"arguments":{"k":1}}})"},
      {"logging/setLevel", R"({"level":"loud"})"},
      {"prompts/get", R"({"name":1})"},
      {"prompts/list", R"({"cursor":5})"},
      {"resources/list", "true"},
      {"resources/templates/list", R"({"cursor":[]})"},
      {"resources/read", "{}"},
      {"resources/subscribe", R"({"uri":null})"},
      {"resources/unsubscribe", "null"},
      {"subscriptions/listen", "7"},
      {"tools/list", R"({"cursor":{}})"},
      {"tools/list", "[1]"},
      {"tools/call", "null"},
      {"tools/call", R"({"name":5})"},
      {"tools/call", R"({"name":null})"},
      {"tools/call", R"({"name":"google_search","arguments":[]})"},
      {"tools/call", R"({"name":"google_search","arguments":"query"})"},
      {"tools/call", R"({"name":"google_search","arguments":{"query":"q"},"task":5})"},
      {"tasks/get", "{}"},
      {"tasks/update", R"({"taskId":1})"},
      {"tasks/cancel", "null"},
  };
  // Each case gets a fresh session initialized with the earlier version, so the
  // negotiated-connection checks do not apply and the shape check alone decides the answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    Session session;
    session.initialize("2025-06-18");
    EXPECT_EQ(session.answer(c.method, c.params),
              std::string(R"(error {"code":-32601,"message":")") + c.method + R"("})");
    // A shape error stops before any tool body runs, so tools/call cases make no search either.
    EXPECT_EQ(session.searches(), 0);
  }
}

TEST(DispatchTest, MetaValuesOfEveryJsonType) {
  // Covers every JSON type; the long number is one past the largest unsigned 64-bit value, so it
  // does not fit an integer type.
  const char* values[] = {"null", "true", "0", "-1.5", "18446744073709551616", R"("2025-06-18")", "[]", "{}",
                          R"({"progressToken":"t"})"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    const std::string meta = std::string(R"({"_meta":)") + value + "}";
    // Only null or an object counts as a well-formed _meta on a plain connection; any other type
    // makes ping method-not-found.
    const bool well_formed = std::string_view(value) == "null" || value[0] == '{';
    Session plain;
    plain.initialize("2025-06-18");
    EXPECT_EQ(plain.answer("ping", meta), well_formed ? "{}" : R"(error {"code":-32601,"message":"ping"})");
    Session negotiated;
    negotiated.connection().set_meta_negotiated();
    // A negotiated connection rejects every value here, because none of them carries both
    // negotiation fields.
    EXPECT_EQ(negotiated.answer("ping", meta),
              R"(error {"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities"})");

    // The same value under each of the two keys.
    for (const char* key : {"io.modelcontextprotocol/protocolVersion", "io.modelcontextprotocol/clientCapabilities"}) {
      SCOPED_TRACE(key);
      // Each value sits under one negotiation key only, so the other key is always missing and
      // has_negotiation_meta is false, whatever the value.
      json params = {{"_meta", {{key, json::parse(value)}}}};
      EXPECT_FALSE(has_negotiation_meta(params));
      std::string got = negotiated.answer("tools/list", params.dump());
      EXPECT_EQ(got.rfind(R"(error {"code":-32602,)", 0), 0u) << got;
    }
  }
}

// True only when params is an object whose _meta object holds a string protocolVersion, of any
// content, and a well-formed clientCapabilities object. The same fields at the top level of params
// do not count.
TEST(DispatchTest, HasNegotiationMeta) {
  const struct {
    const char* params;
    bool want;
  } cases[] = {
      {R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}})", true},
      {R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"anything","io.modelcontextprotocol/clientCapabilities":{"sampling":{},"roots":{"listChanged":true},"experimental":{"a":{}}}}})", true},
      {R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{"sampling":1}}})", false},
      {R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})", false},
      {R"({"_meta":{"io.modelcontextprotocol/clientCapabilities":{}}})", false},
      {R"({"_meta":[]})", false},
      {R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})", false},
      {"null", false},
      {"[]", false},
      {"\"x\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(has_negotiation_meta(json::parse(c.params)), c.want);
  }
}

// The ids are zero, a negative number, the largest unsigned and signed 64-bit values, an empty
// string and a string with escaped characters, each echoed on both success and error.
TEST(DispatchTest, IdsOfEveryKindAreEchoed) {
  const struct {
    const char* id;
  } cases[] = {{"0"}, {"-1"}, {"18446744073709551615"}, {"9223372036854775807"}, {R"("")"}, {R"("abc")"},
               {R"("\u00e9\u0000")"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Session session;
    session.initialize("2025-06-18");
    // The expected id is parsed and dumped again, so it uses the same escaping and number form as
    // the response, not the text as typed.
    const std::string id = json::parse(c.id).dump();
    EXPECT_EQ(session.respond(std::string(R"({"jsonrpc":"2.0","id":)") + c.id + R"(,"method":"ping"})"),
              R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})");
    EXPECT_EQ(session.respond(std::string(R"({"jsonrpc":"2.0","id":)") + c.id + R"(,"method":"nope"})"),
              R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32601,"message":"nope"}})");
  }
}

}  // namespace
}  // namespace sarvel::mcp
