#include "patch/root_file_target.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "gamefiles/file_tree.h"
#include "gamefiles/vault.h"

namespace qz::patch {

using gamefiles::OsError;
using gamefiles::OsResult;

gamefiles::OsResult<RootFileTarget> RootFileTarget::create(const gamefiles::RootDir& root,
                                                           std::string rel,
                                                           std::string temp,
                                                           Commit mode) {
  (void)gamefiles::remove_file_forced(root, temp);
  OsResult<UniqueFd> fd = root.create(temp);
  if (!fd)
    return std::unexpected(std::move(fd.error()));
  return RootFileTarget(root, std::move(rel), std::move(temp), mode, std::move(*fd));
}

RootFileTarget::RootFileTarget(const gamefiles::RootDir& root,
                               std::string rel,
                               std::string temp,
                               Commit mode,
                               UniqueFd fd)
    : root_(&root), rel_(std::move(rel)), temp_(std::move(temp)), mode_(mode), fd_(std::move(fd)) {}

RootFileTarget::RootFileTarget(RootFileTarget&& other) noexcept
    : root_(other.root_),
      rel_(std::move(other.rel_)),
      temp_(std::move(other.temp_)),
      mode_(other.mode_),
      fd_(std::move(other.fd_)),
      temp_exists_(std::exchange(other.temp_exists_, false)),
      error_(std::move(other.error_)) {}

RootFileTarget::~RootFileTarget() {
  discard();
}

void RootFileTarget::discard() {
  fd_.reset();
  if (std::exchange(temp_exists_, false))
    (void)root_->unlink(temp_);
}

std::unexpected<std::string> RootFileTarget::failed(OsError error) {
  discard();
  error_ = std::move(error);
  return fail(error_->text);
}

Result<void> RootFileTarget::append(std::span<const uint8_t> chunk) {
  if (!fd_.valid())
    return failed(OsError::from_code(EBADF));
  while (!chunk.empty()) {
    ssize_t n = ::write(fd_.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return failed(OsError::from_code(errno));
    chunk = chunk.subspan(static_cast<size_t>(n));
  }
  return {};
}

OsResult<void> RootFileTarget::put_in_place() {
  if (mode_ == Commit::kKeepExisting)
    return gamefiles::name_blob(*root_, temp_, rel_);  // the temporary goes with the rest
  OsResult<void> named = root_->rename(temp_, rel_);
  if (!named && gamefiles::remove_file_forced(*root_, rel_))
    named = root_->rename(temp_, rel_);
  if (named)
    temp_exists_ = false;  // it is the file now
  return named;
}

Result<void> RootFileTarget::commit() {
  if (!fd_.valid())
    return failed(OsError::from_code(EBADF));
  if (::fsync(fd_.get()) != 0)
    return failed(OsError::from_code(errno));
  if (int fd = fd_.release(); ::close(fd) != 0)
    return failed(OsError::from_code(errno));
  if (OsResult<void> named = put_in_place(); !named)
    return failed(std::move(named.error()));
  discard();
  return {};
}

OsResult<void> RootFileTarget::probe() const {
  OsResult<UniqueFd> opened = root_->open_read(temp_);
  if (!opened)
    return std::unexpected(std::move(opened.error()));
  return {};
}

}  // namespace qz::patch
