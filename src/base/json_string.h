// A JSON string written straight to its destination: '"', '\' and the control characters
// escaped (\b \t \n \f \r, the others below 0x20 as \u00xx in lower-case hex; DEL and non-ASCII
// as they are), as nlohmann's dump writes valid UTF-8. The text must be valid UTF-8 already.
#pragma once

#include <string_view>

namespace qz::json {

// Hands `raw` the pieces of the quoted, escaped `text` in order.
template <class Raw>
void write_string(std::string_view text, Raw&& raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  raw(std::string_view("\""));
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\')
      continue;
    raw(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        raw(std::string_view("\\\""));
        break;
      case '\\':
        raw(std::string_view("\\\\"));
        break;
      case '\b':
        raw(std::string_view("\\b"));
        break;
      case '\t':
        raw(std::string_view("\\t"));
        break;
      case '\n':
        raw(std::string_view("\\n"));
        break;
      case '\f':
        raw(std::string_view("\\f"));
        break;
      case '\r':
        raw(std::string_view("\\r"));
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        raw(std::string_view(escape, sizeof escape));
      }
    }
  }
  raw(text.substr(run));
  raw(std::string_view("\""));
}

}  // namespace qz::json
