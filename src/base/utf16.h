// UTF-16 text, the form in which Windows names and registry data are held, to and from UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qz::utf16 {

// `text` as UTF-16 units; a sequence that is no valid UTF-8 becomes U+FFFD, as utf8::decode_at
// reads it.
std::u16string from_utf8(std::string_view text);

// The UTF-8 form of `units`, or nothing when they hold a surrogate that is not one half of a
// high-low pair.
std::optional<std::string> to_utf8(std::u16string_view units);

// The UTF-8 form of `units`, every unpaired surrogate written as U+FFFD.
std::string to_utf8_lossy(std::u16string_view units);

}  // namespace qz::utf16
