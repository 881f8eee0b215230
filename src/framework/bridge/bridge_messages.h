// The JSON texts of the page bridge (docs/bridge.md): reading a page's request and writing the
// messages the host sends back. Pure functions; the WebKitGTK host and its tests use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "base/result.h"

namespace qz::framework {

// Requests larger than this are refused without being read.
inline constexpr size_t kMaxRequestBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxRequestDepth = 128;

struct BridgeRequest {
  uint64_t id = 0;
  std::string cmd;
  nlohmann::json args;  // always an object
  // The keys the text gave more than once in an object of `args` (see framework/invoke.h).
  std::shared_ptr<const qz::json::Duplicates> repeated_keys;
};

// A request that cannot be read: its id when that much could be read, and why.
struct BadRequest {
  std::optional<uint64_t> id;
  std::string error;
};

// Reads the detail of a "qz-bridge-req" event: {"id": n, "cmd": text, "args": object}. A
// missing "args" reads as {}.
std::expected<BridgeRequest, BadRequest> parse_bridge_request(std::string_view detail);

// The top-level "id" of a request text, read without reading the rest; for answering requests
// that are refused before they are read.
std::optional<uint64_t> request_id(std::string_view detail);

// JSON text of any value; text that is not UTF-8 is written with replacement characters. The
// second form writes objects' members in their order (command answers, see framework/invoke.h).
std::string to_json_text(const nlohmann::json& value);
std::string ordered_json_text(const nlohmann::ordered_json& value);

// The channel number of a reference "__CHANNEL__:<n>" (n a decimal number below 2^53).
Result<uint64_t> parse_channel_reference(std::string_view reference);

// Host messages. Value, payload and message arguments are JSON texts, written as they are.
std::string response_ok_message(uint64_t id, std::string_view value_json);
std::string response_error_message(std::optional<uint64_t> id, std::string_view error);
std::string event_message(std::string_view event, uint64_t listener, std::string_view payload_json);
std::string channel_message(uint64_t channel, uint64_t index, std::string_view message_json);
std::string channel_end_message(uint64_t channel, uint64_t index);

}  // namespace qz::framework
