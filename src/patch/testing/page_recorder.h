// For the patch engine's tests, probes and benchmarks: the page at the end of a progress channel,
// keeping every message it is sent.
//
// Threads: messages may come from any number of threads at once; a lock keeps them in order.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/channel.h"

namespace qz::patch {

class PageRecorder : public framework::ChannelSink {
 public:
  void message(uint64_t, std::string json_text) override {
    std::lock_guard lock(mu_);
    texts_.push_back(std::move(json_text));
  }
  void end(uint64_t) override {}

  // The texts sent since the last call, in the order they came.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(texts_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;  // under mu_
};

}  // namespace qz::patch
