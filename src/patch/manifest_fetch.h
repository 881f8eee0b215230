// Fetching a channel's manifest from the service: the address made from the channel's path, the
// request, and the checks of the answer before anything of it is used.
//
// The address is the manifest base, '/', and the channel's path trimmed of white space, each of
// its '/'-separated segments percent-encoded (every byte but ASCII letters, digits, '-', '.', '_'
// and '~' as '%' and two upper-case hex digits), so "a?b#c" asks for the file "a?b#c" and never
// for a query. A path with an empty, "." or ".." segment (or none at all), a NUL byte or a '\'
// (a separator to some servers) is refused with the relative-path check's text, e.g.
// "unsafe path \"../x\": \".\" and \"..\" are not allowed".
//
// Failure texts of the fetch, besides that one:
//   the HTTP client's text                             no answer, or the body broke off
//   "Failed to fetch manifest (404 Not Found): nope"   a status outside 200 to 299, with the
//                                                      reason phrase (or "<unknown status code>")
//                                                      and the answer's text
//   "Failed to fetch manifest: more than 134217728 bytes"   the body is too long to be a manifest
//   decode_manifest's text (possibly empty)            wrong key, damaged or no manifest
//   "Invalid manifest: ..."                            split_manifest refused a path or blob name
//
// Threads: blocks the calling thread for the request; holds no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.h"
#include "base/result.h"
#include "gamefiles/manifest_split.h"

namespace qz::patch {

// The most bytes a manifest's body may have.
inline constexpr uint64_t kManifestBodyCap = 134'217'728;

// "{base}/{the trimmed path, each segment percent-encoded}", or the check's text (above).
Result<std::string> manifest_url(std::string_view base, std::string_view channel_path);

// GETs `url` without credentials and answers its body, at most kManifestBodyCap bytes (a longer
// one is refused while it arrives); fails with the client's text or, for a status outside 2xx,
// "Failed to fetch manifest ({}): {}"; nullopt on `cancelled`, as fetch_manifest.
Result<std::optional<std::vector<uint8_t>>> fetch_manifest_bytes(
    const http::Client& client,
    const std::string& url,
    const std::function<bool()>& cancelled);

// GETs `url` without credentials and reads the answer as a sealed manifest: decoded with the
// built-in key and split. nullopt when `cancelled` answered true once the request had ended
// (however it ended) or once the body was in: the run then ends without a word. `cancelled` is
// also asked while the request runs, which then ends at once.
Result<std::optional<gamefiles::SplitManifest>> fetch_manifest(
    const http::Client& client,
    const std::string& url,
    const std::function<bool()>& cancelled);

}  // namespace qz::patch
