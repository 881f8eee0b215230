/*
 * Translates between the page's bridge messages and the backend's types. An incoming request
 * passes the size limit, the strict reader and then the checks of `id`, `cmd` and `args` in that
 * order; the first failure decides the refusal. Refusals made before the id is read recover it
 * with a separate scan of the raw text, so the page can still match the answer to its call.
 * Outgoing messages are assembled as text around values that are already JSON.
 */
#include "framework/bridge/bridge_messages.h"

#include "base/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace qz::framework {
namespace {

using nlohmann::json;

// 2^53 - 1 = 9007199254740991: up to here a JavaScript number holds every whole number exactly.
constexpr uint64_t kMaxSafeInteger = (uint64_t{1} << 53) - 1;

// Finds the top-level "id" of a request without reading the rest, so that a request refused
// for its size or its syntax can still be answered.
class IdScanner : public nlohmann::json_sax<json> {
 public:
  std::optional<uint64_t> id;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t v) override {
    if (want_ && v >= 0 && static_cast<uint64_t>(v) <= kMaxSafeInteger)
      id = v;
    return value();
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (want_ && v <= kMaxSafeInteger)
      id = v;
    return value();
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  // Depth 1 is inside the outermost object, so in {"args":{"id":3},"id":7} the nested 3 is passed
  // over and 7 is taken.
  bool key(string_t& key) override {
    want_ = depth_ == 1 && key == "id";
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  // Ends the scan quietly; an id placed after the broken spot is not found.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Stops the parse once the id's value has been seen.
  bool value() {
    // `want_` is set by the key just before, so `done` means this was the id's value. Returning
    // false is how a SAX handler stops the parser.
    bool done = want_;
    want_ = false;
    return !done;
  }
  bool open() {
    // An object or array given as the id also ends the scan, leaving `id` empty.
    bool done = want_;
    want_ = false;
    ++depth_;
    return !done;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  bool want_ = false;
};

// For refusals made before the id has been read: searches the raw text for it.
BadRequest bad(std::string_view detail, std::string_view why) {
  return BadRequest{request_id(detail), fmt::format("invalid invoke request: {}", why)};
}

std::string quoted(std::string_view text) {
  return to_json_text(json(std::string(text)));
}

}  // namespace

std::optional<uint64_t> request_id(std::string_view detail) {
  IdScanner scanner;
  // The result is ignored because stopping early is the normal outcome. Not strict: text after the
  // first value is not looked at.
  json::sax_parse(detail, &scanner, json::input_format_t::json, false);
  return scanner.id;
}

std::expected<BridgeRequest, BadRequest> parse_bridge_request(std::string_view detail) {
  // Tested before parsing, so an oversized request costs a scan up to its id, not a whole
  // document.
  if (detail.size() > kMaxRequestBytes) {
    return std::unexpected(bad(detail, fmt::format("larger than {} bytes", kMaxRequestBytes)));
  }
  // The strict reader bounds nesting at kMaxRequestDepth without recursing past it.
  static_assert(kMaxRequestDepth == qz::json::kMaxDepth);
  auto parsed = qz::json::parse_document(detail);
  if (!parsed) {
    bool too_deep = parsed.error().starts_with("recursion limit exceeded");
    return std::unexpected(
        bad(detail, too_deep ? fmt::format("nested deeper than {} levels", kMaxRequestDepth)
                             : "not valid JSON"));
  }
  // Must be fetched before take() gives the document away.
  auto repeated_keys = std::make_shared<const qz::json::Duplicates>(parsed->duplicates());
  // Moves keep the objects' member tables, which the list of repeated keys knows them by.
  json request = std::move(*parsed).take();
  if (!request.is_object())
    return std::unexpected(bad(detail, "expected an object"));

  BridgeRequest out;
  auto id = request.find("id");
  if (id == request.end())
    return std::unexpected(bad(detail, "missing field `id`"));
  // The reader gives every whole number from 0 as unsigned; page ids stay below 2^53.
  bool id_ok = id->is_number_unsigned() && id->get<uint64_t>() <= kMaxSafeInteger;
  if (!id_ok)
    return std::unexpected(bad(detail, "`id` must be a whole number from 0"));
  out.id = id->get<uint64_t>();

  auto cmd = request.find("cmd");
  // From here the id is known to be valid, so refusals use it directly instead of scanning again.
  if (cmd == request.end())
    return std::unexpected(BadRequest{out.id, "invalid invoke request: missing field `cmd`"});
  // The type test must come first: get_ref throws on a value that is not a string.
  if (!cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::unexpected(
        BadRequest{out.id, "invalid invoke request: `cmd` must be a non-empty text"});
  }
  out.cmd = cmd->get<std::string>();

  auto args = request.find("args");
  // Absent and null `args` both become {}, so the command gets an object either way;
  // `repeated_keys` is then left as it was.
  if (args == request.end() || args->is_null()) {
    out.args = json::object();
  } else if (args->is_object()) {
    out.args = std::move(*args);
    out.repeated_keys = std::move(repeated_keys);
  } else {
    return std::unexpected(BadRequest{out.id, "invalid invoke request: `args` must be an object"});
  }
  return out;
}

namespace {
template <class J>
std::string json_text(const J& value) {
  // `replace` writes U+FFFD for invalid UTF-8, where the default handler would throw; valid
  // non-ASCII characters stay unescaped.
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}
}  // namespace

std::string to_json_text(const json& value) {
  return json_text(value);
}

std::string ordered_json_text(const nlohmann::ordered_json& value) {
  return json_text(value);
}

// Accepts one spelling per id: "__CHANNEL__:7" gives 7, while "07", "7x", "-7" or no digits after
// the prefix fail. from_chars reports numbers too large for 64 bits, and kMaxSafe refuses the rest
// above 2^53 - 1.
Result<uint64_t> parse_channel_reference(std::string_view reference) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  constexpr const char* kError = "expected a channel reference __CHANNEL__:<n>";
  constexpr uint64_t kMaxSafe = (uint64_t{1} << 53) - 1;
  if (!reference.starts_with(kPrefix))
    return fail(kError);
  std::string_view digits = reference.substr(kPrefix.size());
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      id > kMaxSafe || (digits.size() > 1 && digits[0] == '0')) {
    return fail(kError);
  }
  return id;
}

// `value_json` is spliced in as it stands, so it must be one complete JSON value. The doubled
// braces are fmt's escape for a literal brace.
std::string response_ok_message(uint64_t id, std::string_view value_json) {
  return fmt::format(R"({{"kind":"response","id":{},"ok":true,"value":{}}})", id, value_json);
}

std::string response_error_message(std::optional<uint64_t> id, std::string_view error) {
  // A request whose id could not be found is answered with a null id.
  return fmt::format(R"({{"kind":"response","id":{},"ok":false,"error":{}}})",
                     id ? std::to_string(*id) : "null", quoted(error));
}

std::string event_message(std::string_view event,
                          uint64_t listener,
                          std::string_view payload_json) {
  // The event's name is plain text and gets its quotes here; the payload must already be JSON.
  return fmt::format(R"({{"kind":"event","event":{},"listener":{},"payload":{}}})", quoted(event),
                     listener, payload_json);
}

std::string channel_message(uint64_t channel, uint64_t index, std::string_view message_json) {
  return fmt::format(R"({{"kind":"channel","channel":{},"index":{},"message":{}}})", channel, index,
                     message_json);
}

std::string channel_end_message(uint64_t channel, uint64_t index) {
  return fmt::format(R"({{"kind":"channel_end","channel":{},"index":{}}})", channel, index);
}

}  // namespace qz::framework
