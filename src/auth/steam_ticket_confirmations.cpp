/*
 * Matches codes delivered by the callback thread to requests waiting on other threads. One mutex
 * guards the open count and the map of arrived codes; codes are kept only while a request is open,
 * and the last request to close empties the map.
 */
#include "auth/steam_ticket_confirmations.h"

#include <cstring>

namespace qz::auth {

TicketConfirmations::Request TicketConfirmations::open() {
  std::lock_guard lock(mu_);
  ++open_requests_;
  return Request(*this);
}

void TicketConfirmations::deliver(std::span<const uint8_t> block) {
  platform::AuthTicketHandle ticket = 0;
  int32_t code = 0;
  // A block too short for both values is dropped unread.
  if (block.size() < sizeof ticket + sizeof code)
    return;
  std::memcpy(&ticket, block.data(), sizeof ticket);
  std::memcpy(&code, block.data() + sizeof ticket, sizeof code);
  std::lock_guard lock(mu_);
  if (open_requests_ == 0)
    return;
  // try_emplace keeps a ticket's first code. All waiters are woken, since each looks for a
  // different handle.
  if (arrived_.try_emplace(ticket, code).second)
    arrived_cv_.notify_all();
}

std::optional<int32_t> TicketConfirmations::Request::wait(
    platform::AuthTicketHandle ticket,
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(owner_.mu_);
  ticket_ = ticket;
  if (!owner_.arrived_cv_.wait_until(lock, deadline,
                                     [&] { return owner_.arrived_.contains(ticket); }))
    return std::nullopt;
  return owner_.arrived_.at(ticket);
}

TicketConfirmations::Request::~Request() {
  std::lock_guard lock(owner_.mu_);
  // Unset when `wait` was never called.
  if (ticket_)
    owner_.arrived_.erase(*ticket_);
  // Drops codes that no request collected.
  if (--owner_.open_requests_ == 0)
    owner_.arrived_.clear();
}

}  // namespace qz::auth
