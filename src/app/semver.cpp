/*
 * Parses version text by cutting it down from the front: blanks and a "v" go first, read_component
 * takes the three numbers, and what is left is split at "+" into pre-release and build
 * identifiers. Both lists go through split_identifiers with their own validity test. compare
 * orders by the numbers, then by pre-release, and relies on parse having refused leading zeros in
 * numeric identifiers.
 */
#include "app/semver.h"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>

namespace qz::app {
namespace {

constexpr size_t kMaxLength = 256;
constexpr uint64_t kMaxComponent = (uint64_t{1} << 53) - 1;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for an empty string, so callers rule that out themselves.
bool all_digits(std::string_view s) {
  return std::ranges::all_of(s, is_digit);
}

// "0" or digits without a leading zero.
bool is_numeric_identifier(std::string_view s) {
  return !s.empty() && all_digits(s) && (s == "0" || s[0] != '0');
}

// Splits on '.'; every part must pass `valid`.
template <typename Valid>
bool split_identifiers(std::string_view text, Valid valid, std::vector<std::string>& out) {
  // An empty part, as in "a..b" or after a final dot, still reaches `valid`, which has to refuse
  // it. On failure `out` keeps the parts read so far.
  for (;;) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (!valid(part))
      return false;
    out.emplace_back(part);
    if (dot == std::string_view::npos)
      return true;
    text.remove_prefix(dot + 1);
  }
}

// Reads "N." or the final "N" of the main version; false unless it is a numeric identifier
// of at most 2^53 - 1.
bool read_component(std::string_view& text, uint64_t& out, bool last) {
  size_t end = std::ranges::find_if_not(text, is_digit) - text.begin();
  std::string_view digits = text.substr(0, end);
  // The limit of 16 digits comes before the conversion, so from_chars cannot overflow:
  // 9999999999999999 fits in 64 bits and is then refused by kMaxComponent.
  if (!is_numeric_identifier(digits) || digits.size() > 16)
    return false;
  std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (out > kMaxComponent)
    return false;
  text.remove_prefix(end);
  if (last)
    return true;
  if (text.empty() || text[0] != '.')
    return false;
  text.remove_prefix(1);
  return true;
}

int compare_identifiers(const std::string& a, const std::string& b) {
  bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) {
    // Without leading zeros the longer number is the larger, so "11" beats "2"; equal lengths
    // compare as text. Nothing is converted, so long numbers cannot overflow.
    if (a.size() != b.size())
      return a.size() < b.size() ? -1 : 1;
  } else if (a_num != b_num) {
    return a_num ? -1 : 1;  // numeric identifiers rank below the others
  }
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  // Measured before trimming, so surrounding blanks count.
  if (text.size() > kMaxLength)
    return fail(fmt::format("version is longer than {} characters", kMaxLength));
  auto invalid = [&] { return fail(fmt::format("invalid version \"{}\"", text)); };
  std::string_view rest = text;
  const char* blank = " \t\n\v\f\r";
  size_t first = rest.find_first_not_of(blank);
  if (first == std::string_view::npos)
    return invalid();
  rest = rest.substr(first, rest.find_last_not_of(blank) - first + 1);
  if (rest.starts_with('v'))
    rest.remove_prefix(1);

  SemVer v;
  if (!read_component(rest, v.major, false) || !read_component(rest, v.minor, false) ||
      !read_component(rest, v.patch, true))
    return invalid();
  // The first "+" is found before "-" is looked at, so in "1.0.0+a-b" the hyphen belongs to the
  // build.
  size_t plus = rest.find('+');
  std::string_view build = plus == std::string_view::npos ? "" : rest.substr(plus + 1);
  std::string_view pre = rest.substr(0, plus);
  if (!pre.empty()) {
    if (pre[0] != '-')
      return invalid();
    auto valid = [](std::string_view id) {
      return !id.empty() && std::ranges::all_of(id, is_identifier_char) &&
             (!all_digits(id) || is_numeric_identifier(id));
    };
    if (!split_identifiers(pre.substr(1), valid, v.prerelease))
      return invalid();
  }
  if (plus != std::string_view::npos) {
    // Build identifiers may have leading zeros: "1.0.0+001" is valid, "1.0.0-01" is not.
    auto valid = [](std::string_view id) {
      return !id.empty() && std::ranges::all_of(id, is_identifier_char);
    };
    if (!split_identifiers(build, valid, v.build))
      return invalid();
  }
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y)
      return x < y ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.prerelease.empty() || b.prerelease.empty())
    return a.prerelease.empty() == b.prerelease.empty() ? 0 : a.prerelease.empty() ? 1 : -1;
  for (size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i)
    if (int c = compare_identifiers(a.prerelease[i], b.prerelease[i]); c != 0)
      return c;
  // The shared identifiers are equal here, so the longer list ranks higher: "alpha" comes before
  // "alpha.1".
  if (a.prerelease.size() == b.prerelease.size())
    return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace qz::app
