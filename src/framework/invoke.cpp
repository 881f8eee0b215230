#include "framework/invoke.h"

#include <fmt/format.h>

#include <atomic>

namespace qz::framework {

struct Responder::Shared {
  std::string command;
  Sink sink;
  std::atomic<bool> answered{false};

  ~Shared() {
    if (!answered.exchange(true)) {
      sink(false, AnswerJson(fmt::format("Command {} ended without an answer", command)));
    }
  }
};

Responder::Responder(std::string command, Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->command = std::move(command);
  shared_->sink = std::move(sink);
}

void Responder::resolve(CommandAnswer result) const {
  if (!shared_->answered.exchange(true))
    shared_->sink(true, std::move(result));
}

void Responder::reject(std::string error) const {
  if (!shared_->answered.exchange(true))
    shared_->sink(false, AnswerJson(std::move(error)));
}

bool Responder::answered() const {
  return shared_->answered.load();
}

Result<Channel> Invoke::channel(std::string_view reference) const {
  if (!channel_opener)
    return fail("this call cannot carry channels");
  return channel_opener(reference);
}

}  // namespace qz::framework
