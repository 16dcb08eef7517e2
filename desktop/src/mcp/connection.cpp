#include "mcp/connection.h"

#include <mutex>
#include <utility>

namespace sarvel::mcp {

std::shared_ptr<const nlohmann::json> Connection::peer_info() const {
  std::shared_lock lock(peer_info_mutex_);
  return peer_info_;
}

void Connection::set_peer_info(nlohmann::json params) {
  // Build the new record before taking the lock, and let the old one go
  // after releasing it, so the write lock covers only the swap.
  auto record = std::make_shared<const nlohmann::json>(std::move(params));
  {
    std::unique_lock lock(peer_info_mutex_);
    peer_info_.swap(record);
  }
}

bool Connection::meta_negotiated() const {
  return meta_negotiated_.load(std::memory_order_acquire);
}

void Connection::set_meta_negotiated() { meta_negotiated_.store(true, std::memory_order_release); }

}  // namespace sarvel::mcp
