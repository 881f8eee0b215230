// Serving of the private scheme: which embedded file answers a requested path, and its type.
// The webview host calls resolve_asset from its scheme handler, on any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "config/asset_table.h"

namespace qz::config {

// The answer to one request: status 200 with `body` and `mime_type`.
struct ResolvedAsset {
  std::string path;  // the table entry served ("/index.html" for routes)
  std::string body;  // its uncompressed bytes
  std::string_view mime_type;
};

// Answers a request for `request_path`: the path of the requested address as it arrives,
// still percent-encoded, without query or fragment ("" for the bare origin). Any path that
// names no file is answered with "/index.html", whose client router shows the page. Fails
// with "asset not found: /index.html" only when the table cannot produce that document.
Result<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace qz::config
