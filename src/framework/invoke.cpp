#include "framework/invoke.h"

#include <atomic>

namespace qz::framework {

struct Responder::Shared {
  Sink sink;
  std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

void Responder::resolve(nlohmann::json result) const {
  if (!shared_->answered.exchange(true)) shared_->sink(true, std::move(result));
}

void Responder::reject(std::string error) const {
  if (!shared_->answered.exchange(true)) shared_->sink(false, nlohmann::json(std::move(error)));
}

bool Responder::answered() const { return shared_->answered.load(); }

}  // namespace qz::framework
