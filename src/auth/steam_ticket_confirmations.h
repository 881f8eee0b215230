// Confirmations of Steam session tickets. Steam confirms each ticket later through callback
// 163, whose parameter block carries the ticket's handle (u32 at offset 0) and a result code
// (i32 at offset 4, 1 for success). Each confirmation goes to the request whose ticket it names,
// so requests that overlap never take or knock out each other's answers.
//
// A request is opened before it asks for its ticket and waits once it has the handle. While any
// request is open, confirmations are kept until their request claims them, so one that arrives
// before its request waits is not lost; the first for a ticket decides, later ones are dropped.
// When the last open request closes, whatever nobody claimed is dropped; with no request open,
// confirmations are dropped as they come.
//
// Threads: `deliver` runs on the thread "steam-callbacks"; requests are opened, waited on and
// closed on blocking-pool threads. One lock guards the kept confirmations; nothing is called
// under it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "platform/steam_api.h"

namespace qz::auth {

// The callback identifier of a ticket confirmation.
inline constexpr int32_t kTicketConfirmationCallback = 163;

class TicketConfirmations {
 public:
  // One open ticket request; closes when destroyed.
  class Request {
   public:
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request();

    // Waits until `deadline` for the first confirmation of `ticket`: its result code, or
    // nothing when none came in time. Call it once.
    std::optional<int32_t> wait(platform::AuthTicketHandle ticket,
                                std::chrono::steady_clock::time_point deadline);

   private:
    friend class TicketConfirmations;
    explicit Request(TicketConfirmations& owner) : owner_(owner) {}
    TicketConfirmations& owner_;
    std::optional<platform::AuthTicketHandle> ticket_;
  };

  TicketConfirmations() = default;
  TicketConfirmations(const TicketConfirmations&) = delete;
  TicketConfirmations& operator=(const TicketConfirmations&) = delete;

  // Opens a request; call it before asking for the ticket. The request must not outlive this.
  Request open();

  // One confirmation's parameter block; a block shorter than the two fields is ignored.
  void deliver(std::span<const uint8_t> block);

 private:
  std::mutex mu_;
  std::condition_variable arrived_cv_;
  size_t open_requests_ = 0;
  std::unordered_map<platform::AuthTicketHandle, int32_t> arrived_;
};

}  // namespace qz::auth
