// Checks of the shared test fixtures themselves.
#include "support/child_process.h"
#include "support/local_server.h"

#include <gtest/gtest.h>

namespace sarvel::testing {
namespace {

TEST(TestSupport, ChildProcessCollectsOutputAndStatus) {
  ChildProcess child({"/bin/sh", "-c", "read x; echo got:$x; echo err >&2; exit 3"});
  child.write_stdin("hello\n");
  EXPECT_EQ(child.read_line(), "got:hello");
  const auto exit = child.wait();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 3);
  EXPECT_EQ(child.stderr_text(), "err\n");
}

TEST(TestSupport, LocalServerServesOnLoopback) {
  LocalServer server;
  server.http().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  httplib::Client client("127.0.0.1", server.port());
  auto res = client.Get("/x");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "ok");
}

}  // namespace
}  // namespace sarvel::testing
