#include "base/download_pipeline.h"

#include "base/http_client.h"

namespace qz::download {

Result<FileTarget> FileTarget::create(const std::filesystem::path& target) {
  Result<AtomicFile> file = AtomicFile::create(target);
  if (!file)
    return fail(std::move(file.error()));
  return FileTarget(std::move(*file));
}

Result<void> Pipeline::spent(std::string failure) {
  failure_ = std::move(failure);
  return fail(*failure_);
}

Result<void> Pipeline::feed(std::span<const uint8_t> chunk, std::optional<uint64_t> announced) {
  if (failure_)
    return fail(*failure_);
  for (Validator* validator : validators_) {
    if (Result<void> passed = validator->check_chunk(chunk, announced); !passed)
      return spent(std::move(passed.error()));
  }
  if (Result<void> kept = target_.append(chunk); !kept)
    return spent(std::move(kept.error()));
  return {};
}

Result<void> Pipeline::finish() {
  if (Result<void> passed = verdict(); !passed)
    return passed;
  return commit();
}

Result<void> Pipeline::verdict() {
  if (failure_)
    return fail(*failure_);
  for (Validator* validator : validators_) {
    if (Result<void> passed = validator->check_end(); !passed)
      return spent(std::move(passed.error()));
  }
  return {};
}

Result<void> Pipeline::commit() {
  if (failure_)
    return fail(*failure_);
  if (Result<void> kept = target_.commit(); !kept)
    return spent(std::move(kept.error()));
  return {};
}

Result<void> Pipeline::run(const http::Client& client,
                           http::Request request,
                           std::string_view transfer_prefix) {
  request.on_chunk = [this](std::span<const uint8_t> chunk, std::optional<uint64_t> announced) {
    return feed(chunk, announced);
  };
  Result<http::Response> sent = http::error_for_status(client.send(request));
  if (failure_)
    return fail(*failure_);  // refused by a validator or the target: its text as it is
  if (!sent)
    return spent(std::string(transfer_prefix) + sent.error());
  return finish();
}

}  // namespace qz::download
