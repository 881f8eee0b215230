/*
 * Numbers a channel's messages and passes them to its sink; the copies share one State, whose
 * destructor sends the end mark.
 */
#include "framework/channel.h"

#include <fmt/format.h>

#include <mutex>

#include "framework/bridge/bridge_messages.h"

namespace qz::framework {

struct Channel::State {
  uint64_t id;
  std::shared_ptr<ChannelSink> sink;
  std::mutex mu;
  uint64_t next = 0;

  State(uint64_t id, std::shared_ptr<ChannelSink> sink) : id(id), sink(std::move(sink)) {}
  ~State() { sink->end(next); }
};

Channel::Channel(uint64_t id, std::shared_ptr<ChannelSink> sink)
    : state_(std::make_shared<State>(id, std::move(sink))) {}

uint64_t Channel::id() const {
  return state_->id;
}

void Channel::send(const nlohmann::json& message) const {
  send_text(to_json_text(message));
}

void Channel::send_text(std::string json_text) const {
  // The lock covers both taking the index and the sink's call; otherwise two threads could deliver
  // index 1 before index 0.
  std::lock_guard lock(state_->mu);
  state_->sink->message(state_->next++, std::move(json_text));
}

std::string channel_in_use_error(uint64_t id) {
  return fmt::format("channel {} is already open", id);
}

}  // namespace qz::framework
