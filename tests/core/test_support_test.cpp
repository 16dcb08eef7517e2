// Checks of the shared test fixtures themselves.
#include "support/child_process.h"
#include "support/local_server.h"
#include "support/stalling_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace sarvel::testing {
namespace {

TEST(TestSupport, ChildProcessCollectsOutputAndStatus) {
  // The script reads one line from stdin, echoes it to stdout with a prefix, writes to stderr and
  // exits with status 3, so one child exercises all three pipes and the exit code.
  ChildProcess child({"/bin/sh", "-c", "read x; echo got:$x; echo err >&2; exit 3"});
  child.write_stdin("hello\n");
  // read_line returns the line without its trailing newline, while stderr_text below keeps it.
  EXPECT_EQ(child.read_line(), "got:hello");
  // wait() reports a normal exit through exited and the code through status.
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

// Each way a client can leave a stalled connection is told apart.
TEST(TestSupport, StallingServerTellsHowTheClientLeft) {
  using Ending = StallingServer::Ending;
  // The head promises a 10-byte body; the client reads only the head and then acts, so no case
  // ever reads a body.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
  const std::string request = "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc";
  const struct {
    const char* name;
    std::chrono::milliseconds hold;
    bool send_more;  // another request on the connection after the head
    bool hang_up;    // close the connection after the head
    Ending want;
  } cases[] = {
      {"client hangs up", std::chrono::seconds(20), false, true, Ending::HungUp},
      {"client reuses the connection", std::chrono::seconds(20), true, false, Ending::SentMore},
      {"client waits", std::chrono::milliseconds(50), false, false, Ending::GaveUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StallingServer server(head, c.hold);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // std::stoi reads the port digits after the URL's first 17 characters and stops at the first
    // non-digit.
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(server.url().substr(17))));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string received(head.size(), '\0');
    // MSG_WAITALL makes recv wait for the whole head instead of returning a partial read.
    ASSERT_EQ(::recv(fd, received.data(), received.size(), MSG_WAITALL), static_cast<ssize_t>(head.size()));
    EXPECT_EQ(received, head);
    if (c.send_more) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (c.hang_up) ::close(fd);
    // The hang-up case closes before asking for the ending; the other two keep the socket open, so
    // their ending can only come from the second request or from the 50 ms hold running out.
    EXPECT_EQ(server.endings(1), std::vector<Ending>{c.want});
    // In the reuse case the request was sent twice, yet last_request still matches a single copy.
    EXPECT_EQ(server.last_request(), request);
    if (!c.hang_up) ::close(fd);
  }
}

}  // namespace
}  // namespace sarvel::testing
