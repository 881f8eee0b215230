#include "patch/manifest_fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "base/safe_path.h"
#include "base/unicode.h"
#include "base/url.h"
#include "base/utf8.h"
#include "gamefiles/manifest.h"

namespace qz::patch {

namespace {

std::string too_long_text() {
  return fmt::format("Failed to fetch manifest: more than {} bytes", kManifestBodyCap);
}

}  // namespace

Result<std::string> manifest_url(std::string_view base, std::string_view channel_path) {
  const std::string_view path = unicode::trim(channel_path);
  if (auto checked = check_relative_path(path); !checked)
    return fail(std::move(checked.error()));
  std::string url(base);
  url += '/';
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    url += encode_component(path.substr(start, slash - start));
    if (slash == std::string_view::npos)
      break;
    url += '/';
    start = slash + 1;
  }
  return url;
}

Result<std::optional<std::vector<uint8_t>>> fetch_manifest_bytes(
    const http::Client& client,
    const std::string& url,
    const std::function<bool()>& cancelled) {
  std::vector<uint8_t> body;
  http::Request request = http::Request::get(url);
  request.cancelled = cancelled;
  // A body announced too long is refused before any of it arrives; one that grows too long
  // while it streams, at the chunk that crosses the cap. Either way memory stays bounded.
  request.on_headers = [](const http::Response& head) -> Result<void> {
    if (head.ok() && head.content_length && *head.content_length > kManifestBodyCap)
      return fail(too_long_text());
    return {};
  };
  request.on_chunk = [&body](std::span<const uint8_t> chunk,
                             std::optional<uint64_t>) -> Result<void> {
    if (chunk.size() > kManifestBodyCap - body.size())
      return fail(too_long_text());
    // Doubling, but never past the cap, so the buffer stays within it too.
    const size_t needed = body.size() + chunk.size();
    if (needed > body.capacity())
      body.reserve(std::min<size_t>(kManifestBodyCap, std::max(needed, body.capacity() * 2)));
    body.insert(body.end(), chunk.begin(), chunk.end());
    return {};
  };
  Result<http::Response> sent = client.send(request);
  // A cancel seen inside the transfer ends it with the client's "cancelled" text: that is the
  // cancel, not a failure.
  if (cancelled())
    return std::nullopt;
  if (!sent)
    return fail(std::move(sent.error()));
  if (!sent->ok()) {
    return fail(fmt::format("Failed to fetch manifest ({}): {}", http::status_text(sent->status),
                            utf8::to_valid_lossy(sent->body)));
  }
  return std::optional<std::vector<uint8_t>>(std::move(body));
}

Result<std::optional<gamefiles::SplitManifest>> fetch_manifest(
    const http::Client& client,
    const std::string& url,
    const std::function<bool()>& cancelled) {
  Result<std::optional<std::vector<uint8_t>>> body = fetch_manifest_bytes(client, url, cancelled);
  if (!body || !*body)
    return body ? Result<std::optional<gamefiles::SplitManifest>>(std::nullopt)
                : fail(std::move(body.error()));
  auto decoded = gamefiles::decode_manifest(**body);
  std::vector<uint8_t>().swap(**body);
  if (!decoded)
    return fail(std::move(decoded.error()));
  auto split = gamefiles::split_manifest(std::move(*decoded));
  if (!split)
    return fail(std::move(split.error()));
  return std::optional<gamefiles::SplitManifest>(std::move(*split));
}

}  // namespace qz::patch
