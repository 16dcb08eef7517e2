// The state of one MCP connection that outlives a single request: the
// client's initialize params on record (`peer_info`) and whether the
// connection was opened by a request that negotiated through its own `_meta`
// (`meta_negotiated`).
//
// One `Connection` is created, empty, with the connection and shared by all of
// its request tasks: every member function is safe to call from any thread at
// any time. No lock is held beyond the call itself.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>

#include <nlohmann/json.hpp>

namespace sarvel::mcp {

class Connection {
 public:
  // The InitializeRequestParams on record (as the client sent them, or as the
  // handshake settled them), or null before the first "initialize". The
  // record is immutable; a later `set_peer_info` does not change it.
  std::shared_ptr<const nlohmann::json> peer_info() const;
  // Replaces the record whole.
  void set_peer_info(nlohmann::json params);

  // False at the start; once set, it stays set for the connection.
  bool meta_negotiated() const;
  void set_meta_negotiated();

 private:
  mutable std::shared_mutex peer_info_mutex_;
  std::shared_ptr<const nlohmann::json> peer_info_;
  std::atomic<bool> meta_negotiated_{false};
};

}  // namespace sarvel::mcp

namespace sarvel {
using mcp::Connection;
}  // namespace sarvel
