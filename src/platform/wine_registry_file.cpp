#include "platform/wine_registry_file.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/hex.h"
#include "base/utf8.h"

namespace qz::platform::wine_registry_file {
namespace {

constexpr std::string_view kFirstLine = "WINE REGISTRY Version 2";

// White space as Wine's reader skips it (C isspace).
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_octal(char c) {
  return c >= '0' && c <= '7';
}

size_t skip_spaces(std::string_view line, size_t pos) {
  while (pos < line.size() && is_space(line[pos]))
    ++pos;
  return pos;
}

// Whether the line's last character before white space is '\': a hex list goes on.
bool goes_on(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && is_space(line[end - 1]))
    --end;
  return end > 0 && line[end - 1] == '\\';
}

// The lines of a text, from a position on.
class Lines {
 public:
  Lines(std::string_view text, size_t pos) : text_(text), pos_(pos) {}

  bool next(std::string_view& line) {
    if (pos_ >= text_.size())
      return false;
    const void* newline = std::memchr(text_.data() + pos_, '\n', text_.size() - pos_);
    const size_t end = newline == nullptr
                           ? text_.size()
                           : static_cast<size_t>(static_cast<const char*>(newline) - text_.data());
    line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return true;
  }
  // Where the line after the last one given starts.
  size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_;
};

// One escaped text of a line, read unit by unit up to an unescaped end character.
class EscapedText {
 public:
  EscapedText(std::string_view line, size_t pos, char end) : line_(line), pos_(pos), end_(end) {}

  // The next UTF-16 unit; false at the end character (closed() is then true), at the end of the
  // line or at a NUL byte.
  bool next(char16_t& unit) {
    if (pending_ != 0) {
      unit = std::exchange(pending_, 0);
      return true;
    }
    while (pos_ < line_.size()) {
      char c = line_[pos_];
      if (c == '\0')
        return false;
      if (c == end_) {
        ++pos_;
        closed_ = true;
        return false;
      }
      if (c == '\\') {
        if (++pos_ == line_.size())
          return false;
        if (escape(unit))
          return true;
        c = line_[pos_];  // any other character stands for itself, the end character too
        if (c == '\0')
          return false;
      }
      if (static_cast<unsigned char>(c) < 0x80) {
        unit = static_cast<char16_t>(c);
        ++pos_;
        return true;
      }
      if (utf8_unit(unit))
        return true;
    }
    return false;
  }

  bool closed() const { return closed_; }
  // After the end character once closed.
  size_t pos() const { return pos_; }

 private:
  // A named, hex or octal escape at pos_ (after the backslash).
  bool escape(char16_t& unit) {
    static constexpr std::string_view kNamed = "abefnrtv";
    static constexpr char16_t kUnits[] = {7, 8, 27, 12, 10, 13, 9, 11};
    const char c = line_[pos_];
    if (const size_t named = kNamed.find(c); named != std::string_view::npos) {
      unit = kUnits[named];
      ++pos_;
      return true;
    }
    if (c == 'x') {
      ++pos_;
      unit = u'x';
      int digits = 0;
      for (int digit;
           digits < 4 && pos_ < line_.size() && (digit = hex_digit_value(line_[pos_])) >= 0;
           ++digits, ++pos_)
        unit = static_cast<char16_t>((digits == 0 ? 0 : unit * 16) + digit);
      return true;
    }
    if (is_octal(c)) {
      unit = 0;
      for (int digits = 0; digits < 3 && pos_ < line_.size() && is_octal(line_[pos_]);
           ++digits, ++pos_)
        unit = static_cast<char16_t>(unit * 8 + (line_[pos_] - '0'));
      return true;
    }
    return false;
  }

  // A UTF-8 sequence at pos_: its first unit (a second one waits in pending_); false when the
  // bytes there form none, which are then skipped.
  bool utf8_unit(char16_t& unit) {
    const utf8::Scalar scalar = utf8::decode_at(line_, pos_);
    const bool valid =
        scalar.value != utf8::kReplacement || line_.substr(pos_).starts_with("\xEF\xBF\xBD");
    pos_ += scalar.length;
    if (!valid)
      return false;
    if (scalar.value < 0x10000) {
      unit = static_cast<char16_t>(scalar.value);
    } else {
      unit = static_cast<char16_t>(0xD800 + ((scalar.value - 0x10000) >> 10));
      pending_ = static_cast<char16_t>(0xDC00 + ((scalar.value - 0x10000) & 0x3FF));
    }
    return true;
  }

  std::string_view line_;
  size_t pos_;
  char end_;
  bool closed_ = false;
  char16_t pending_ = 0;
};

// A whole escaped text from `pos` (after its opening character): the units, and `pos` moved
// after the end character; nothing when the line ends first.
std::optional<std::u16string> read_escaped(std::string_view line, size_t& pos, char end) {
  EscapedText text(line, pos, end);
  std::u16string units;
  for (char16_t unit; text.next(unit);)
    units += unit;
  if (!text.closed())
    return std::nullopt;
  pos = text.pos();
  return units;
}

// Reads a header line's path from `pos` (after '[') against the wanted folded path: the folded
// part below it when the path is the wanted one or lies below it.
std::optional<std::u16string> below_wanted(std::string_view line,
                                           size_t pos,
                                           std::u16string_view wanted) {
  EscapedText path(line, pos, ']');
  size_t matched = 0;
  bool past_separator = false;
  std::u16string below;
  for (char16_t unit; path.next(unit);) {
    if (matched < wanted.size()) {
      if (fold_registry_unit(unit) != wanted[matched])
        return std::nullopt;
      ++matched;
    } else if (!past_separator) {
      if (unit != u'\\')
        return std::nullopt;
      past_separator = true;
    } else {
      below += fold_registry_unit(unit);
    }
  }
  if (!path.closed() || matched < wanted.size())
    return std::nullopt;
  return below;
}

// Where a value line's data starts (after "name=" and white space), or nothing.
std::optional<size_t> data_start(std::string_view line, size_t pos, std::u16string* name) {
  if (line[pos] == '@') {
    ++pos;
    if (name != nullptr)
      name->clear();
  } else {
    ++pos;
    std::optional<std::u16string> units = read_escaped(line, pos, '"');
    if (!units)
      return std::nullopt;
    if (name != nullptr)
      *name = std::move(*units);
  }
  pos = skip_spaces(line, pos);
  if (pos == line.size() || line[pos] != '=')
    return std::nullopt;
  return skip_spaces(line, pos + 1);
}

bool is_hex_form(std::string_view data) {
  return data.starts_with("hex:") || data.starts_with("hex(");
}

// 1 to `max_digits` hex digits at `pos`, moved past them.
std::optional<uint32_t> hex_number(std::string_view line, size_t& pos, int max_digits) {
  uint32_t value = 0;
  int digits = 0;
  for (int digit; pos < line.size() && (digit = hex_digit_value(line[pos])) >= 0; ++pos) {
    if (++digits > max_digits)
      return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  if (digits == 0)
    return std::nullopt;
  return value;
}

// Whether only white space follows `pos`.
bool only_spaces_after(std::string_view line, size_t pos) {
  return skip_spaces(line, pos) == line.size();
}

// The bytes of one line of a hex list from `pos`; false when the line holds anything else than
// the list, white space and a final '\'.
bool hex_list_line(std::string_view line, size_t pos, std::string& bytes) {
  pos = skip_spaces(line, pos);
  while (pos < line.size() && hex_digit_value(line[pos]) >= 0) {
    std::optional<uint32_t> byte = hex_number(line, pos, 2);
    if (!byte)
      return false;
    bytes += static_cast<char>(*byte);
    pos = skip_spaces(line, pos);
    if (pos < line.size() && line[pos] == ',')
      pos = skip_spaces(line, pos + 1);
  }
  if (pos < line.size() && line[pos] == '\\')
    ++pos;
  return only_spaces_after(line, pos);
}

// The value of a value line whose data starts at `pos`; continuation lines of a hex list are
// taken from `lines`.
std::optional<RawRegistryValue> read_value(std::string_view line,
                                           size_t pos,
                                           std::u16string name,
                                           Lines& lines) {
  struct TextForm {
    std::string_view tag;
    uint32_t type;
  };
  static constexpr TextForm kTextForms[] = {{"\"", reg_type::kSz},
                                            {"str:\"", reg_type::kSz},
                                            {"str(2):\"", reg_type::kExpandSz},
                                            {"str(7):\"", reg_type::kMultiSz}};
  const std::string_view data = line.substr(pos);
  RawRegistryValue value{std::move(name), 0, {}};
  for (const TextForm& form : kTextForms) {
    if (!data.starts_with(form.tag))
      continue;
    pos += form.tag.size();
    std::optional<std::u16string> units = read_escaped(line, pos, '"');
    if (!units || !only_spaces_after(line, pos))
      return std::nullopt;
    *units += u'\0';
    value.type = form.type;
    value.data = utf16le_data(*units);
    return value;
  }
  if (data.starts_with("dword:")) {
    pos += 6;
    std::optional<uint32_t> number = hex_number(line, pos, 8);
    if (!number || !only_spaces_after(line, pos))
      return std::nullopt;
    value.type = reg_type::kDword;
    for (int shift = 0; shift < 32; shift += 8)
      value.data += static_cast<char>((*number >> shift) & 0xFF);
    return value;
  }
  if (!is_hex_form(data))
    return std::nullopt;
  bool valid = true;
  if (data.starts_with("hex:")) {
    value.type = reg_type::kBinary;
    pos += 4;
  } else {
    pos += 4;
    std::optional<uint32_t> type = hex_number(line, pos, 8);
    valid = type.has_value() && line.substr(pos).starts_with("):");
    value.type = type.value_or(0);
    pos += 2;
  }
  if (valid)
    valid = hex_list_line(line, pos, value.data);
  for (std::string_view more = line; goes_on(more);) {
    if (!lines.next(more))
      break;
    if (valid)
      valid = hex_list_line(more, 0, value.data);
  }
  if (!valid)
    return std::nullopt;
  return value;
}

}  // namespace

std::vector<Section> find_sections(std::string_view text, std::u16string_view folded_path) {
  std::vector<Section> out;
  Lines lines(text, 0);
  std::string_view line;
  if (!lines.next(line) || line != kFirstLine)
    return out;
  bool continued = false;
  while (lines.next(line)) {
    if (continued) {
      continued = goes_on(line);
      continue;
    }
    const size_t pos = skip_spaces(line, 0);
    if (pos == line.size())
      continue;
    if (line[pos] == '[') {
      if (std::optional<std::u16string> below = below_wanted(line, pos + 1, folded_path))
        out.push_back({std::move(*below), lines.pos()});
    } else if ((line[pos] == '"' || line[pos] == '@') && goes_on(line)) {
      const std::optional<size_t> data = data_start(line, pos, nullptr);
      continued = data.has_value() && is_hex_form(line.substr(*data));
    }
  }
  return out;
}

std::vector<RawRegistryValue> read_values(std::string_view text, std::span<const size_t> bodies) {
  std::vector<RawRegistryValue> out;
  std::unordered_map<std::u16string, size_t> index;  // folded name to place in `out`
  for (const size_t body : bodies) {
    Lines lines(text, body);
    for (std::string_view line; lines.next(line);) {
      const size_t pos = skip_spaces(line, 0);
      if (pos == line.size())
        continue;
      if (line[pos] == '[')
        break;
      if (line[pos] != '"' && line[pos] != '@')
        continue;
      std::u16string name;
      const std::optional<size_t> data = data_start(line, pos, &name);
      if (!data)
        continue;
      std::optional<RawRegistryValue> value = read_value(line, *data, std::move(name), lines);
      if (!value)
        continue;
      auto [at, added] = index.try_emplace(fold_registry_name(value->name), out.size());
      if (added) {
        out.push_back(std::move(*value));
      } else {
        out[at->second].type = value->type;
        out[at->second].data = std::move(value->data);
      }
    }
  }
  return out;
}

}  // namespace qz::platform::wine_registry_file
