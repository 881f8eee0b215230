/*
 * Runs tasks through a strand on the runtime's executor. The shutdown test comes before queueing,
 * so it does not affect tasks already queued.
 */
#include "base/sequence.h"

#include <boost/asio/post.hpp>

namespace qz {

Sequence::Sequence(Runtime& runtime)
    : runtime_(&runtime), strand_(boost::asio::make_strand(runtime.executor())) {}

void Sequence::post(std::function<void()> task) const {
  if (runtime_->shutting_down())
    return;
  boost::asio::post(strand_, std::move(task));
}

bool Sequence::runs_here() const {
  return strand_.running_in_this_thread();
}

}  // namespace qz
