// Downloads checked while they stream. The body's bytes pass, chunk by chunk as they arrive,
// through a list of validators (a size limit, a digest, ...) and then into a target (a buffer, a
// file written under a temporary name). The target keeps the bytes only once every validator has
// passed the whole: the buffer is handed over, the file renamed into place. Nothing is read twice
// and nothing half-received or unchecked is ever kept.
//
//   download::SizeLimit limit(kMaxBytes, "download is too large");
//   download::DigestMatch<Sha256Hasher> digest(expected_hex, "download does not match");
//   download::MemoryTarget body;
//   download::Pipeline pipeline(body, {&limit, &digest});
//   if (auto done = pipeline.run(client, http::Request::get(url), "download failed: "); !done)
//     return fail(done.error());
//   std::vector<uint8_t> bytes = body.take();
//
// A validator's or the target's refusal is the pipeline's failure text unchanged; the HTTP
// client's texts (a failed send, a 4xx or 5xx status, a break while receiving) come after the
// caller's prefix. After its first failure a pipeline is spent: it fails again with that text.
//
// Threads: a pipeline, its validators and its target belong to the thread that feeds them (the
// HTTP client calls its sink on the thread that sends). After its verdict, a pipeline may be
// handed to another thread for the commit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/hash.h"
#include "base/result.h"

namespace qz::http {
class Client;
struct Request;
}  // namespace qz::http

namespace qz::download {

class Validator {
 public:
  virtual ~Validator() = default;
  // Sees each chunk before the target does; a failure refuses the chunk and ends the download.
  // `announced` is the length the answer announced in its headers, if it announced one.
  virtual Result<void> check_chunk(std::span<const uint8_t> chunk,
                                   std::optional<uint64_t> announced) = 0;
  // After the last chunk: the verdict on the whole body.
  virtual Result<void> check_end() = 0;
};

// Refuses the chunk that would carry the total past `max_bytes`, before it reaches the target
// (exactly `max_bytes` passes), with `too_large` as the failure text.
class SizeLimit final : public Validator {
 public:
  SizeLimit(uint64_t max_bytes, std::string too_large)
      : max_bytes_(max_bytes), too_large_(std::move(too_large)) {}

  Result<void> check_chunk(std::span<const uint8_t> chunk, std::optional<uint64_t>) override {
    if (chunk.size() > max_bytes_ - received_)
      return fail(too_large_);
    received_ += chunk.size();
    return {};
  }
  Result<void> check_end() override { return {}; }

  uint64_t received() const { return received_; }

 private:
  uint64_t max_bytes_;
  std::string too_large_;
  uint64_t received_ = 0;
};

// Refuses the chunk that would carry the total past the length announced with it, and at the
// end a body shorter than the last length announced; a body announced with no length passes.
// Both failures read `mismatch`.
class AnnouncedLength final : public Validator {
 public:
  explicit AnnouncedLength(std::string mismatch) : mismatch_(std::move(mismatch)) {}

  Result<void> check_chunk(std::span<const uint8_t> chunk,
                           std::optional<uint64_t> announced) override {
    announced_ = announced;
    if (announced && (received_ > *announced || chunk.size() > *announced - received_))
      return fail(mismatch_);
    received_ += chunk.size();
    return {};
  }
  Result<void> check_end() override {
    if (announced_ && received_ != *announced_)
      return fail(mismatch_);
    return {};
  }

 private:
  std::string mismatch_;
  uint64_t received_ = 0;
  std::optional<uint64_t> announced_;
};

// Hashes every chunk as it passes; at the end, passes when the digest in lower-case hex equals
// `expected_hex` exactly (so an expected text of the wrong length or case never matches), else
// fails with `mismatch`. `Hasher` is one of the streaming digests of hash.h.
template <class Hasher>
class DigestMatch final : public Validator {
 public:
  DigestMatch(std::string expected_hex, std::string mismatch)
      : expected_hex_(std::move(expected_hex)), mismatch_(std::move(mismatch)) {}
  // Against digest bytes: only as many bytes as the digest has can ever match.
  DigestMatch(std::span<const uint8_t> expected, std::string mismatch)
      : DigestMatch(to_hex(expected), std::move(mismatch)) {}

  Result<void> check_chunk(std::span<const uint8_t> chunk, std::optional<uint64_t>) override {
    hasher_.update(chunk);
    return {};
  }
  Result<void> check_end() override {
    actual_hex_ = to_hex(hasher_.finish());
    if (actual_hex_ != expected_hex_)
      return fail(mismatch_);
    return {};
  }

  // The digest of the whole body in lower-case hex, once check_end() has run; "" before.
  const std::string& actual_hex() const { return actual_hex_; }

 private:
  std::string expected_hex_;
  std::string mismatch_;
  std::string actual_hex_;
  Hasher hasher_;
};

class Target {
 public:
  virtual ~Target() = default;
  virtual Result<void> append(std::span<const uint8_t> chunk) = 0;
  // Keeps what was appended. Called at most once, and only after every validator passed.
  virtual Result<void> commit() = 0;
};

// The body in memory.
class MemoryTarget final : public Target {
 public:
  Result<void> append(std::span<const uint8_t> chunk) override {
    bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
    return {};
  }
  Result<void> commit() override {
    committed_ = true;
    return {};
  }
  // The body once committed; nothing before (a refused body is never handed out).
  std::vector<uint8_t> take() { return committed_ ? std::move(bytes_) : std::vector<uint8_t>(); }

 private:
  std::vector<uint8_t> bytes_;
  bool committed_ = false;
};

// A file replaced whole (atomic_file.h): the bytes go to a temporary next to the target, which
// the commit flushes and renames over the target. Dropped without a commit, the target stays as
// it was and the temporary is removed. Failures are AtomicFile's texts.
class FileTarget final : public Target {
 public:
  static Result<FileTarget> create(const std::filesystem::path& target);

  Result<void> append(std::span<const uint8_t> chunk) override { return file_.write(chunk); }
  Result<void> commit() override { return file_.commit(); }

  const std::filesystem::path& temp_path() const { return file_.temp_path(); }

 private:
  explicit FileTarget(AtomicFile file) : file_(std::move(file)) {}
  AtomicFile file_;
};

class Pipeline {
 public:
  // The validators run in the order given. `target` and the validators must outlive the pipeline.
  Pipeline(Target& target, std::vector<Validator*> validators)
      : target_(target), validators_(std::move(validators)) {}
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Passes one chunk through every validator, then into the target.
  Result<void> feed(std::span<const uint8_t> chunk,
                    std::optional<uint64_t> announced = std::nullopt);
  // After the last chunk, once: each validator's verdict in order, then the target's commit.
  Result<void> finish();
  // finish() in its two steps, for a caller that commits elsewhere (on another thread, say):
  // the validators' verdicts, then, once they passed, the target's commit.
  Result<void> verdict();
  Result<void> commit();

  // Sends `request` with its 2xx body fed through the pipeline, then finishes it. A status from
  // 400 to 599 fails with `transfer_prefix` and the client's status text; any other answer
  // (nothing fed for one that is not 2xx) goes on to finish().
  Result<void> run(const http::Client& client,
                   http::Request request,
                   std::string_view transfer_prefix);

 private:
  Result<void> spent(std::string failure);

  Target& target_;
  std::vector<Validator*> validators_;
  std::optional<std::string> failure_;  // the first failure; the pipeline is spent after it
};

}  // namespace qz::download
