// A one-pass scan of TOML's structure: statements, keys, strings, comments, arrays and inline
// tables; scalars are skipped without being read.
#include "game_settings/toml_depth.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qz::game_settings {
namespace {

// Characters that end a scalar (a number, a date, a boolean) or stand between values.
bool ends_scalar(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
    case '#':
    case '"':
    case '\'':
      return true;
    default:
      return false;
  }
}

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

class Scanner {
 public:
  Scanner(std::string_view text, size_t limit) : t_(text), limit_(limit) {}

  size_t run() {
    while (i_ < t_.size() && deepest_ <= limit_) {
      const char c = t_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i_;
      } else if (c == '#') {
        skip_line();
      } else if (c == '[') {
        header();
      } else {
        key_value();
      }
    }
    return deepest_;
  }

 private:
  enum class Open : uint8_t { kArray, kInline };
  struct Frame {
    Open kind;
    size_t depth;  // of the array or inline table itself
  };

  bool at(std::string_view token) const { return t_.substr(i_, token.size()) == token; }
  bool note(size_t depth) {
    deepest_ = std::max(deepest_, depth);
    return depth <= limit_;
  }
  void skip_blanks() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t'))
      ++i_;
  }
  // To the line feed ending this line (not past it).
  void skip_line() {
    while (i_ < t_.size() && t_[i_] != '\n')
      ++i_;
  }
  // What may stand before a value or a separator: blanks, and inside an array line ends and
  // comments too. False at the end of the text.
  bool skip_space(bool in_array) {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == ' ' || c == '\t')
        ++i_;
      else if (in_array && (c == '\r' || c == '\n'))
        ++i_;
      else if (in_array && c == '#')
        skip_line();
      else
        return true;
    }
    return false;
  }

  // At a quote: past the string, of any of the four kinds. A single-line string that is not
  // closed on its line ends at the line feed.
  void skip_string() {
    const char quote = t_[i_];
    const char triple[4] = {quote, quote, quote, '\0'};
    if (at(triple)) {
      i_ += 3;
      while (i_ < t_.size()) {
        if (quote == '"' && t_[i_] == '\\') {
          i_ = std::min(i_ + 2, t_.size());
        } else if (at(triple)) {
          i_ += 3;
          // Up to two more quotes belong to the content ("""a""""" holds a"").
          for (int extra = 0; extra < 2 && i_ < t_.size() && t_[i_] == quote; ++extra)
            ++i_;
          return;
        } else {
          ++i_;
        }
      }
      return;
    }
    ++i_;
    while (i_ < t_.size() && t_[i_] != '\n') {
      if (quote == '"' && t_[i_] == '\\') {
        i_ = std::min(i_ + 2, t_.size());
      } else if (t_[i_] == quote) {
        ++i_;
        return;
      } else {
        ++i_;
      }
    }
  }

  // A key of one or more dot-separated parts; gives the number of parts (0 when none is here).
  size_t key() {
    size_t parts = 0;
    for (;;) {
      skip_blanks();
      const size_t start = i_;
      if (i_ < t_.size() && (t_[i_] == '"' || t_[i_] == '\'')) {
        skip_string();
      } else {
        while (i_ < t_.size() && is_bare_key_char(t_[i_]))
          ++i_;
      }
      if (i_ == start)
        return parts;
      ++parts;
      skip_blanks();
      if (i_ >= t_.size() || t_[i_] != '.')
        return parts;
      ++i_;
    }
  }

  // "[a.b]" or "[[a.b]]": the table's depth holds for the key-values that follow.
  void header() {
    const bool element = at("[[");
    i_ += element ? 2 : 1;
    table_depth_ = key() + (element ? 1 : 0);
    note(table_depth_);
    skip_line();
  }

  void key_value() {
    const size_t start = i_;
    const size_t parts = key();
    skip_blanks();
    if (parts == 0 || i_ >= t_.size() || t_[i_] != '=') {
      // No TOML statement starts here; toml++ refuses the text at this point.
      if (i_ == start)
        ++i_;
      skip_line();
      return;
    }
    ++i_;
    value(table_depth_ + parts);
    skip_line();
  }

  // One value at `depth`, with everything nested in it.
  void value(size_t depth) {
    std::vector<Frame> open;
    enum class Expect : uint8_t { kValue, kKey, kAfter } expect = Expect::kValue;
    while (i_ < t_.size()) {
      const bool in_array = !open.empty() && open.back().kind == Open::kArray;
      if (expect == Expect::kValue) {
        if (!skip_space(in_array))
          return;
        const char c = t_[i_];
        if (c == ']' && in_array) {
          ++i_;
          open.pop_back();
          expect = Expect::kAfter;
          continue;
        }
        if (c == '\n' && open.empty())
          return;
        if (!note(depth))
          return;
        if (c == '[') {
          ++i_;
          open.push_back({Open::kArray, depth});
          ++depth;
        } else if (c == '{') {
          ++i_;
          open.push_back({Open::kInline, depth});
          expect = Expect::kKey;
        } else if (c == '"' || c == '\'') {
          skip_string();
          expect = Expect::kAfter;
        } else {
          const size_t start = i_;
          while (i_ < t_.size() && !ends_scalar(t_[i_]))
            ++i_;
          if (i_ == start)
            ++i_;
          expect = Expect::kAfter;
        }
      } else if (expect == Expect::kKey) {
        skip_blanks();
        if (i_ < t_.size() && t_[i_] == '}') {
          ++i_;
          open.pop_back();
          expect = Expect::kAfter;
          continue;
        }
        const size_t start = i_;
        const size_t parts = key();
        depth = open.back().depth + parts;
        skip_blanks();
        if (i_ < t_.size() && t_[i_] == '=')
          ++i_;
        else if (i_ == start)
          ++i_;
        expect = Expect::kValue;
      } else {
        if (open.empty() || !skip_space(in_array))
          return;
        const char c = t_[i_++];
        if (c == ',') {
          if (in_array) {
            depth = open.back().depth + 1;
            expect = Expect::kValue;
          } else {
            expect = Expect::kKey;
          }
        } else if ((c == ']' && in_array) || (c == '}' && !in_array)) {
          open.pop_back();
        } else if (c == '\n') {
          return;  // an inline table does not span lines
        }
      }
    }
  }

  std::string_view t_;
  size_t limit_;
  size_t i_ = 0;
  size_t table_depth_ = 0;
  size_t deepest_ = 0;
};

}  // namespace

size_t toml_max_depth(std::string_view text, size_t limit) {
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  return Scanner(text, limit).run();
}

}  // namespace qz::game_settings
