// A progress channel: a page passes one to a command as "__CHANNEL__:<n>", and the backend sends
// it messages. Each message gets a running index from 0; when the last copy of the channel is
// dropped, the page gets the end mark with the index after the last message.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/bridge/bridge_messages.h"

namespace qz::framework {

// Where a channel's messages go: the page delivery of the application, or a test recorder.
// Called with the channel's lock held, so calls arrive in index order; must only queue.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual void message(uint64_t index, std::string json_text) = 0;
  virtual void end(uint64_t next_index) = 0;
};

// Copies share the one channel. Safe to use from any thread.
class Channel {
 public:
  Channel(uint64_t id, std::shared_ptr<ChannelSink> sink);
  uint64_t id() const;
  void send(const nlohmann::json& message) const;
  // Sends a message already written as JSON text, as it is: for messages whose member order is
  // fixed, which `send` cannot keep. The text must be one valid JSON value.
  void send_text(std::string json_text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The refusal of a reference to a channel that is open already.
std::string channel_in_use_error(uint64_t id);

}  // namespace qz::framework
