#include "patch/single_file_download.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <system_error>

#include "app/patcher_state.h"
#include "base/download_pipeline.h"
#include "base/hash.h"
#include "base/http_client.h"
#include "gamefiles/file_copy.h"
#include "gamefiles/names.h"
#include "gamefiles/root_dir.h"
#include "gamefiles/vault.h"
#include "patch/root_file_target.h"

namespace qz::patch {

Result<void> download_file(std::string_view blob,
                           const std::filesystem::path& target,
                           const app::PatcherState& state) {
  if (Result<void> name = gamefiles::check_blob_name(blob); !name)
    return name;
  const std::string url = fmt::format("{}/{}", state.single_file_base_url.reveal().view(), blob);

  std::error_code ignored;  // the write below reports a directory that is missing
  std::filesystem::create_directories(target.parent_path(), ignored);
  gamefiles::OsResult<gamefiles::RootDir> dir = gamefiles::RootDir::open(target.parent_path());
  if (!dir)
    return fail(std::move(dir.error().text));
  const std::string name = target.filename().string();

  download::DigestMatch<Sha1Hasher> digest(std::string(blob), "hash mismatch");
  std::optional<RootFileTarget> file;
  std::optional<download::Pipeline> pipeline;
  http::Request request = http::Request::get(url);
  // The file is made only for a body that will come.
  request.on_headers = [&](const http::Response& head) -> Result<void> {
    if (!head.ok())
      return {};
    gamefiles::OsResult<RootFileTarget> made =
        RootFileTarget::create(*dir, name, name + std::string(gamefiles::kGameTempSuffix),
                               RootFileTarget::Commit::kReplace);
    if (!made)
      return fail(std::move(made.error().text));
    file.emplace(std::move(*made));
    pipeline.emplace(*file, std::vector<download::Validator*>{&digest});
    return {};
  };
  request.on_chunk = [&](std::span<const uint8_t> chunk, std::optional<uint64_t>) {
    return pipeline->feed(chunk);
  };
  Result<http::Response> answer = state.http->send(request);
  if (!answer)
    return fail(std::move(answer.error()));
  if (!answer->ok())
    return fail(fmt::format("HTTP {}", answer->status));
  if (!pipeline->verdict())
    return fail(fmt::format("hash mismatch: expected {}, got {}", blob, digest.actual_hex()));
  return pipeline->commit();
}

}  // namespace qz::patch
