// The strict JSON text reader: a recursive-descent parser bounded by kMaxDepth that builds
// nlohmann values directly, without exceptions on bad input.
#include "base/json_reader.h"

#include "base/hex.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <type_traits>

#include "base/json_messages.h"
#include "base/utf8.h"

namespace qz::json {

// Turns JSON text into nlohmann values, or into a failure text with line and column. The entry
// points at the end each make a Parser for one text; its run() descends through parse_value, which
// calls parse_array and parse_object, and these call it again. A step that fails stores a code and
// a position through error() and returns false, which the callers pass up until message() words
// it. Repeated keys are noted in Duplicates under the address of the object's member table; seal()
// must follow the last note() and come before contains_at().
void Duplicates::note(const void* members, std::string_view key) {
  entries_.emplace_back(members, std::string(key));
}

// Sorting makes the binary search of contains_at possible. A key that occurs three times in one
// object is noted twice, so equal entries are reduced to one.
void Duplicates::seal() {
  std::sort(entries_.begin(), entries_.end());
  entries_.erase(std::unique(entries_.begin(), entries_.end()), entries_.end());
}

// Needs sealed entries. The search compares addresses first and keys second, the order of the
// sorted pairs, and views the stored key so that no string is built for the lookup.
bool Duplicates::contains_at(const void* members, std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::pair(members, key),
                             [](const auto& entry, const auto& wanted) {
                               if (entry.first != wanted.first) {
                                 return std::less<>()(entry.first, wanted.first);
                               }
                               return std::string_view(entry.second) < wanted.second;
                             });
  // lower_bound gives the first entry not less than the wanted one, which may be a different key
  // or object, so both parts are compared again.
  return it != entries_.end() && it->first == members && it->second == key;
}

namespace {

// The parser carries a failure as one of these codes and turns it into text once, in message().
enum class Code {
  kEofWhileParsingList,
  kEofWhileParsingObject,
  kEofWhileParsingString,
  kEofWhileParsingValue,
  kExpectedColon,
  kExpectedListCommaOrEnd,
  kExpectedObjectCommaOrEnd,
  kExpectedSomeIdent,
  kExpectedSomeValue,
  kInvalidEscape,
  kInvalidNumber,
  kNumberOutOfRange,
  kInvalidUnicodeCodePoint,
  kControlCharacterWhileParsingString,
  kKeyMustBeAString,
  kLoneLeadingSurrogateInHexEscape,
  kTrailingComma,
  kTrailingCharacters,
  kUnexpectedEndOfHexEscape,
  kRecursionLimitExceeded,
};

std::string_view code_text(Code code) {
  switch (code) {
    case Code::kEofWhileParsingList:
      return "EOF while parsing a list";
    case Code::kEofWhileParsingObject:
      return "EOF while parsing an object";
    case Code::kEofWhileParsingString:
      return "EOF while parsing a string";
    case Code::kEofWhileParsingValue:
      return "EOF while parsing a value";
    case Code::kExpectedColon:
      return "expected `:`";
    case Code::kExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case Code::kExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case Code::kExpectedSomeIdent:
      return "expected ident";
    case Code::kExpectedSomeValue:
      return "expected value";
    case Code::kInvalidEscape:
      return "invalid escape";
    case Code::kInvalidNumber:
      return "invalid number";
    case Code::kNumberOutOfRange:
      return "number out of range";
    case Code::kInvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case Code::kControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::kKeyMustBeAString:
      return "key must be a string";
    case Code::kLoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case Code::kTrailingComma:
      return "trailing comma";
    case Code::kTrailingCharacters:
      return "trailing characters";
    case Code::kUnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case Code::kRecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  return "invalid JSON";
}

// U+FFFD written out: the one valid sequence that decodes to the replacement character.
constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";

// ASCII digits only, with no locale involved and no trouble with negative char values.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Selects at compile time how parse_object gathers members: directly into a sorted object, or
// through members_ for an ordered one.
template <class J>
constexpr bool kOrdered = std::is_same_v<J, nlohmann::ordered_json>;

// Serves one text and one run: the position, depth and failure are not reset. It keeps pointers
// into the text, which must outlive it. After a failure depth_ and members_ stay as they were,
// which is harmless only because parsing stops there.
template <class J>
class Parser {
 public:
  Parser(std::string_view text, Duplicates* duplicates, BigIntegers big)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        duplicates_(duplicates),
        big_(big) {}

  Result<J> run() {
    J value;
    if (!parse_value(value))
      return fail(message());
    skip_whitespace();
    if (p_ != end_) {
      error(Code::kTrailingCharacters, p_ + 1);
      return fail(message());
    }
    return value;
  }

  // Reads the text as run() does, giving the outermost object's members as they come.
  Result<Members<J>> run_members() {
    Members<J> members;
    // Points at a local, so it is valid just for the run() below. While it is set, the outermost
    // object itself stays empty and its members, repeats included, gather here in text order.
    top_members_ = &members;
    Result<J> value = run();
    if (!value)
      return fail(std::move(value.error()));
    // An array or a scalar parses without fault but has no members to give. For "[1]" the text is
    // "invalid type: sequence, expected a map".
    if (!value->is_object())
      return fail(invalid_type(describe(*value), "a map"));
    return members;
  }

 private:
  // Records the failure `code`, placed just after the byte before `at` (at the end of the text
  // for a failure at its end). Always false, for `return error(...)`.
  bool error(Code code, const char* at) {
    code_ = code;
    at_ = at;
    return false;
  }

  std::string message() const {
    size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < at_; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    return fmt::format("{} at line {} column {}", code_text(code_), line, at_ - line_start);
  }

  void skip_whitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
      ++p_;
  }

  // Reads one value after optional whitespace and leaves p_ just past it. On failure `out` may
  // hold a partly built array or object, so callers drop it.
  bool parse_value(J& out) {
    skip_whitespace();
    if (p_ == end_)
      return error(Code::kEofWhileParsingValue, end_);
    switch (*p_) {
      case 'n':
        if (!parse_ident("null"))
          return false;
        out = nullptr;
        return true;
      case 't':
        if (!parse_ident("true"))
          return false;
        out = true;
        return true;
      case 'f':
        if (!parse_ident("false"))
          return false;
        out = false;
        return true;
      case '"': {
        std::string text;
        if (!parse_string(text))
          return false;
        out = std::move(text);
        return true;
      }
      case '[':
        return parse_array(out);
      case '{':
        return parse_object(out);
      default:
        if (*p_ == '-' || is_digit(*p_))
          return parse_number(out);
        return error(Code::kExpectedSomeValue, p_ + 1);
    }
  }

  // The caller has already matched the first letter, so comparison starts at the second. "nul"
  // fails as an end of text, "nulx" as a wrong letter at column 4. What follows the word is left
  // to the caller to judge.
  bool parse_ident(std::string_view ident) {
    for (char c : ident.substr(1)) {
      ++p_;
      if (p_ == end_)
        return error(Code::kEofWhileParsingValue, end_);
      if (*p_ != c)
        return error(Code::kExpectedSomeIdent, p_ + 1);
    }
    ++p_;
    return true;
  }

  // Requires at least one digit and consumes the whole run; `none` is the failure when another
  // byte stands there.
  bool parse_digits_after(Code none) {
    if (p_ == end_)
      return error(Code::kEofWhileParsingValue, end_);
    if (!is_digit(*p_))
      return error(none, p_ + 1);
    while (p_ != end_ && is_digit(*p_))
      ++p_;
    return true;
  }

  // Checks the JSON grammar by hand before converting, then chooses the type. Integers that fit
  // become unsigned, or signed when negative; a fraction or exponent makes the number floating
  // point, even 1.0 or 1e2.
  bool parse_number(J& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative)
      ++p_;
    if (p_ == end_)
      return error(Code::kEofWhileParsingValue, end_);
    // A leading zero must stand alone: "01" is refused at column 2, while "0.1" and "0e1" go on.
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && is_digit(*p_))
        return error(Code::kInvalidNumber, p_ + 1);
    } else if (!parse_digits_after(Code::kInvalidNumber)) {
      return false;
    }
    // Kept because p_ moves on over a fraction and exponent, while the integer conversion and
    // magnitude_exponent need the end of the integer part.
    const char* integer_end = p_;
    bool fraction_or_exponent = false;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!parse_digits_after(Code::kInvalidNumber))
        return false;
      fraction_or_exponent = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
        ++p_;
      if (!parse_digits_after(Code::kInvalidNumber))
        return false;
      fraction_or_exponent = true;
    }
    if (!fraction_or_exponent) {
      uint64_t magnitude = 0;
      // The sign is skipped since the conversion is to an unsigned magnitude; beyond
      // 18446744073709551615 it reports out of range and `fits` is false.
      const char* digits = start + (negative ? 1 : 0);
      auto [end, ec] = std::from_chars(digits, integer_end, magnitude);
      const bool fits = ec == std::errc() && end == integer_end;
      if (fits && !negative) {
        out = magnitude;
        return true;
      }
      constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
      if (fits && magnitude != 0 && magnitude <= kMinMagnitude) {
        // Subtracting in unsigned arithmetic wraps instead of overflowing. -5 becomes 2^64 - 5 and
        // then -5, and a magnitude of 2^63 gives -9223372036854775808, which has no positive
        // int64_t counterpart to negate.
        out = static_cast<int64_t>(0 - magnitude);
        return true;
      }
      // "-0" is floating point; so are integers beyond 64 bits, unless their digits are asked for.
      if (big_ == BigIntegers::kDigits && !(fits && magnitude == 0)) {
        out =
            J::binary(typename J::binary_t::container_type(start, integer_end), kBigIntegerSubtype);
        return true;
      }
    }
    return parse_float(start, integer_end, out);
  }

  // Converts the whole number [start, p_).
  bool parse_float(const char* start, const char* integer_end, J& out) {
    double value = 0;
    auto [end, ec] = std::from_chars(start, p_, value);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports overflow and underflow with the same code, so the decimal magnitude
      // decides: 1e400 is refused, while 1e-400 becomes zero with its sign kept.
      if (magnitude_exponent(start, integer_end) >= 0) {
        return error(Code::kNumberOutOfRange, p_);
      }
      value = *start == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != p_ || !std::isfinite(value)) {
      return error(Code::kNumberOutOfRange, p_);
    }
    out = value;
    return true;
  }

  // The power of ten of the first non-zero digit of the number [start, p_) whose integer part
  // ends at `integer_end`; it tells an overflow from an underflow. Saturates far out of range.
  int64_t magnitude_exponent(const char* start, const char* integer_end) const {
    const char* q = *start == '-' ? start + 1 : start;
    int64_t power = 0;
    bool found = false;
    for (; q < integer_end; ++q) {
      if (*q != '0') {
        // For "1200" the first digit has three digits after it, so the power is 3.
        power = integer_end - q - 1;
        found = true;
        break;
      }
    }
    q = integer_end;
    if (q != p_ && *q == '.') {
      ++q;
      // Goes on to the end of the fraction even after a hit, because the exponent starts there. In
      // "0.00012" the 1 stands at place -4.
      for (int64_t place = -1; q != p_ && is_digit(*q); ++q, --place) {
        if (!found && *q != '0') {
          power = place;
          found = true;
        }
      }
    }
    if (q != p_ && (*q == 'e' || *q == 'E')) {
      ++q;
      const bool negative = *q == '-';
      if (*q == '-' || *q == '+')
        ++q;
      int64_t exponent = 0;
      // The cap keeps an exponent of many digits from overflowing int64_t. With "0.00012e-400" the
      // result is -4 - 400 = -404, an underflow.
      for (; q != p_; ++q)
        exponent = std::min<int64_t>(exponent * 10 + (*q - '0'), 1'000'000'000);
      power += negative ? -exponent : exponent;
    }
    return power;
  }

  // Reads four hex digits at p_, in either escape of a pair; "00e9" gives 14 * 16 + 9 = 233.
  bool parse_hex4(uint32_t& value) {
    if (end_ - p_ < 4)
      return error(Code::kEofWhileParsingString, end_);
    value = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      int digit = hex_digit_value(*p_);
      if (digit < 0)
        return error(Code::kInvalidEscape, p_ + 1);
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    return true;
  }

  // After a backslash at p_.
  bool parse_escape(std::string& out) {
    ++p_;
    if (p_ == end_)
      return error(Code::kEofWhileParsingString, end_);
    // p_ moves past the character at once, so the invalid-escape failure below uses p_ where other
    // places use p_ + 1.
    char c = *p_++;
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return error(Code::kInvalidEscape, p_);
    }
    uint32_t cp = 0;
    if (!parse_hex4(cp))
      return false;
    // A low surrogate is valid only as the second half of a pair, which is read below, so one met
    // here has no partner.
    if (cp >= 0xDC00 && cp <= 0xDFFF)
      return error(Code::kLoneLeadingSurrogateInHexEscape, p_);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (char want : {'\\', 'u'}) {
        if (p_ == end_)
          return error(Code::kEofWhileParsingString, end_);
        if (*p_ != want)
          return error(Code::kUnexpectedEndOfHexEscape, p_);
        ++p_;
      }
      uint32_t low = 0;
      if (!parse_hex4(low))
        return false;
      if (low < 0xDC00 || low > 0xDFFF) {
        return error(Code::kLoneLeadingSurrogateInHexEscape, p_);
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    utf8::append(out, cp);
    return true;
  }

  // One UTF-8 encoded character of two to four bytes at p_, checked and copied. A bad
  // sequence is blamed on its first byte.
  bool parse_utf8(std::string& out) {
    const std::string_view rest(p_, static_cast<size_t>(end_ - p_));
    const utf8::Scalar scalar = utf8::decode_at(rest, 0);
    // decode_at answers with the replacement character for bad bytes too, so the value alone can't
    // tell a fault from a U+FFFD written in the text; the three encoded bytes decide.
    if (scalar.value == utf8::kReplacement && !rest.starts_with(kEncodedReplacement)) {
      return error(Code::kInvalidUnicodeCodePoint, p_ + 1);
    }
    out.append(p_, scalar.length);
    p_ += scalar.length;
    return true;
  }

  // A string whose opening quote is at p_.
  bool parse_string(std::string& out) {
    ++p_;
    for (;;) {
      // Plain ASCII is collected as a run and appended in one go; the loop stops at bytes that
      // need a closer look.
      const char* run = p_;
      while (p_ != end_) {
        // Where char is signed, a byte of 0x80 or more would be negative and compare as a control
        // character without this cast.
        const auto c = static_cast<uint8_t>(*p_);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
          break;
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_)
        return error(Code::kEofWhileParsingString, end_);
      const auto c = static_cast<uint8_t>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!parse_escape(out))
          return false;
      } else if (c < 0x20) {
        // Raw control characters, newline and tab among them, must be written as escapes. 0x7F is
        // not in this range and passes.
        return error(Code::kControlCharacterWhileParsingString, p_ + 1);
      } else if (!parse_utf8(out)) {
        return false;
      }
    }
  }

  // Steps over the opening bracket at p_ and any whitespace after it. Counting before the contents
  // are read is what bounds the recursion. p_ may be at the end afterwards, so both callers check
  // for that; they also lower depth_ again when the closing bracket is reached.
  bool enter() {
    if (++depth_ > kMaxDepth)
      return error(Code::kRecursionLimitExceeded, p_ + 1);
    ++p_;
    skip_whitespace();
    return true;
  }

  bool parse_array(J& out) {
    if (!enter())
      return false;
    out = J(nlohmann::json::value_t::array);
    auto& elements = *out.template get_ptr<typename J::array_t*>();
    if (p_ == end_)
      return error(Code::kEofWhileParsingList, end_);
    if (*p_ != ']') {
      for (;;) {
        elements.emplace_back();
        // The element is parsed in place. That is sound because nested calls fill that element and
        // never append to this array, so the reference stays valid.
        if (!parse_value(elements.back()))
          return false;
        skip_whitespace();
        if (p_ == end_)
          return error(Code::kEofWhileParsingList, end_);
        if (*p_ == ']')
          break;
        if (*p_ != ',')
          return error(Code::kExpectedListCommaOrEnd, p_ + 1);
        ++p_;
        skip_whitespace();
        if (p_ == end_)
          return error(Code::kEofWhileParsingValue, end_);
        // Checked here because parse_value would call the bracket a missing value. "[1,]" fails as
        // a trailing comma at column 4.
        if (*p_ == ']')
          return error(Code::kTrailingComma, p_ + 1);
      }
    }
    ++p_;
    --depth_;
    return true;
  }

  bool parse_object(J& out) {
    if (!enter())
      return false;
    if (p_ == end_)
      return error(Code::kEofWhileParsingObject, end_);
    // Enclosing ordered objects that are still open have their members below this index; this
    // object's own lie from here up.
    const size_t base = members_.size();
    out = J(nlohmann::json::value_t::object);
    if (*p_ != '}') {
      for (;;) {
        // p_ is not at the end here: the check before the loop covers the first key and the one
        // after the comma covers later keys.
        if (*p_ != '"')
          return error(Code::kKeyMustBeAString, p_ + 1);
        std::string key;
        if (!parse_string(key))
          return false;
        skip_whitespace();
        if (p_ == end_)
          return error(Code::kEofWhileParsingObject, end_);
        if (*p_ != ':')
          return error(Code::kExpectedColon, p_ + 1);
        ++p_;
        // A local rather than a slot in members_, since nested objects append to that list and
        // could reallocate it while the value is being read.
        J value;
        if (!parse_value(value))
          return false;
        // Depth 1 is the outermost bracket. Nested objects have already lowered depth_ again, and
        // objects inside an outermost array are at depth 2 or more, so neither is diverted.
        if (depth_ == 1 && top_members_ != nullptr)
          top_members_->emplace_back(std::move(key), std::move(value));
        else
          add_member(out, std::move(key), std::move(value));
        skip_whitespace();
        if (p_ == end_)
          return error(Code::kEofWhileParsingObject, end_);
        if (*p_ == '}')
          break;
        if (*p_ != ',')
          return error(Code::kExpectedObjectCommaOrEnd, p_ + 1);
        ++p_;
        skip_whitespace();
        if (p_ == end_)
          return error(Code::kEofWhileParsingValue, end_);
        if (*p_ == '}')
          return error(Code::kTrailingComma, p_ + 1);
      }
    }
    // Runs while this object's members are the last on members_, and has nothing to do if they
    // were diverted or there were none.
    if constexpr (kOrdered<J>)
      build_ordered(out, base);
    ++p_;
    --depth_;
    return true;
  }

  // Sorted members go straight into the object: the last value of a repeated key wins.
  // Ordered members wait on members_ until the object ends (see build_ordered).
  void add_member(J& object, std::string&& key, J&& value) {
    if constexpr (kOrdered<J>) {
      members_.emplace_back(std::move(key), std::move(value));
    } else {
      auto& members = *object.template get_ptr<typename J::object_t*>();
      // try_emplace leaves its arguments unmoved when the key exists, so `value` is still whole
      // for the assignment below.
      auto [it, inserted] = members.try_emplace(std::move(key), std::move(value));
      if (!inserted) {
        it->second = std::move(value);
        if (duplicates_ != nullptr)
          duplicates_->note(&members, it->first);
      }
    }
  }

  // Builds an ordered object from members_[base..]: each key once, at its first place, with its
  // last value. Repeats are found by sorting (not by the ordered map's linear lookups), so a
  // large object costs O(n log n).
  void build_ordered(J& object, size_t base) {
    const size_t count = members_.size() - base;
    auto& members = *object.template get_ptr<typename J::object_t*>();
    order_.resize(count);
    for (size_t i = 0; i < count; ++i)
      order_[i] = i;
    // Must be stable: equal keys keep their text order, so the first of a group is the first
    // occurrence and the last carries the value that wins.
    std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
      return members_[base + a].first < members_[base + b].first;
    });
    // keep_[i]: whether member i stays; a repeat hands its value to the first occurrence.
    keep_.assign(count, 1);
    // For keys a, b, a with values 1, 2, 3 the order is 0, 2, 1. Member 0 takes the 3, member 2 is
    // dropped, and the swap puts index 0 next to whatever follows. The result is a:3, b:2.
    for (size_t i = 1; i < count; ++i) {
      auto& first = members_[base + order_[i - 1]];
      auto& next = members_[base + order_[i]];
      if (first.first != next.first)
        continue;
      first.second = std::move(next.second);
      keep_[order_[i]] = 0;
      std::swap(order_[i - 1], order_[i]);  // the first occurrence meets the next repeat
      if (duplicates_ != nullptr)
        duplicates_->note(&members, first.first);
    }
    using Table = typename J::object_t::Container;
    // An ordered_map is a vector of pairs underneath. Appending to that base avoids its own
    // insertion, which searches all earlier keys; keys are already unique here.
    auto& table = static_cast<Table&>(members);
    // Sized once, since growing the table would copy the keys, which are const in its pairs.
    table.reserve(static_cast<size_t>(std::count(keep_.begin(), keep_.end(), 1)));
    for (size_t i = 0; i < count; ++i) {
      if (keep_[i]) {
        table.emplace_back(std::move(members_[base + i].first),
                           std::move(members_[base + i].second));
      }
    }
    // Drops this object's emptied members and leaves those of the enclosing objects in place.
    members_.resize(base);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  // Null when the caller has no use for repeated keys; they are then merged without a note.
  Duplicates* duplicates_;
  // Only for run_members: where the outermost object's members go instead of into the object.
  Members<J>* top_members_ = nullptr;
  BigIntegers big_;
  // Arrays and objects open at p_, the outermost included.
  int depth_ = 0;
  Code code_ = Code::kExpectedSomeValue;
  // Set together with code_ by error(); message() is meaningful only after that.
  const char* at_ = nullptr;
  // Only for ordered objects: the members of the objects being read, innermost last, and two
  // scratch lists of build_ordered.
  std::vector<std::pair<std::string, J>> members_;
  // Both lists can be shared by all objects, since nested ones are finished before build_ordered
  // starts on the one around them.
  std::vector<size_t> order_;
  std::vector<uint8_t> keep_;
};

}  // namespace

// Repeated keys are merged silently, the last value winning.
template <class J>
Result<J> parse(std::string_view text, BigIntegers big) {
  return Parser<J>(text, nullptr, big).run();
}

template <class J>
Result<Document<J>> parse_document(std::string_view text, BigIntegers big) {
  // Owned here because the parser is a temporary that just fills it through a pointer.
  Duplicates duplicates;
  auto value = Parser<J>(text, &duplicates, big).run();
  if (!value)
    return fail(std::move(value.error()));
  duplicates.seal();
  // The value is moved, not copied: the notes refer to its member tables by address, and a copy
  // would have tables of its own.
  return Document<J>(std::move(*value), std::move(duplicates));
}

// Gives the outermost members as a list with repeats still in it, so no Duplicates is needed.
// Integers beyond 64 bits are read as floating point.
template <class J>
Result<Members<J>> parse_members(std::string_view text) {
  return Parser<J>(text, nullptr, BigIntegers::kFloat).run_members();
}

// The template bodies are defined in this source file, so a caller can link only against the
// combinations listed here; another value type needs its own line.
template Result<nlohmann::json> parse<nlohmann::json>(std::string_view, BigIntegers);
template Result<nlohmann::ordered_json> parse<nlohmann::ordered_json>(std::string_view,
                                                                      BigIntegers);
template Result<Document<nlohmann::json>> parse_document<nlohmann::json>(std::string_view,
                                                                         BigIntegers);
template Result<Members<nlohmann::json>> parse_members<nlohmann::json>(std::string_view);
template Result<Document<nlohmann::ordered_json>> parse_document<nlohmann::ordered_json>(
    std::string_view,
    BigIntegers);

}  // namespace qz::json
