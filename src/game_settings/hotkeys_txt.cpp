#include "game_settings/hotkeys_txt.h"

namespace qz::game_settings {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The number a line gives.
std::optional<uint32_t> line_number(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && !is_digit(line[end - 1]))
    --end;
  if (end == 0)
    return std::nullopt;
  size_t begin = end;
  while (begin > 0 && is_digit(line[begin - 1]))
    --begin;
  while (begin + 1 < end && line[begin] == '0')
    ++begin;
  if (end - begin > 10)
    return std::nullopt;
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i)
    value = value * 10 + static_cast<uint64_t>(line[i] - '0');
  if (value > UINT32_MAX)
    return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<std::pair<uint32_t, size_t>> next_hotkeys_txt_number(std::string_view text,
                                                                   size_t pos) {
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
      end = text.size();
    const std::optional<uint32_t> number = line_number(text.substr(pos, end - pos));
    pos = end + 1;
    if (number)
      return std::pair(*number, pos);
  }
  return std::nullopt;
}

}  // namespace qz::game_settings
