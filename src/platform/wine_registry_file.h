// Wine's registry files ("system.reg" and "user.reg" of a prefix), read straight from their text:
// finding the sections of one key and the keys below it, and reading a key's values, with no tree
// of the keys built. The file is outside input; nothing in it is trusted.
//
// The text, line by line (lines end at LF; white space at a line's start is skipped):
//   WINE REGISTRY Version 2              exactly the first line, else the file holds no key
//   ;; comments, #options (#time=, #arch=, #class=, #link) and blank lines, which say nothing here
//   [Software\\Quor\\Game] 1797490545    a section: a key's path below the file's root, then a
//                                         time stamp; the path ends at the first unescaped ']'
//   "Screen Width"=dword:00000780         a value of the section's key; @ names the default value
// Value forms (white space allowed around '='; after the data only white space):
//   "text"  or  str:"text"    REG_SZ          the text's UTF-16 units and a terminating NUL
//   str(2):"text"             REG_EXPAND_SZ   likewise
//   str(7):"a\0b\0"           REG_MULTI_SZ    likewise
//   dword:780                 REG_DWORD       1 to 8 hex digits, as 4 bytes little-endian
//   hex:01,ff                 REG_BINARY      a hex list
//   hex(b):00,01              the type given by 1 to 8 hex digits, data a hex list
// A hex list is bytes of 1 or 2 hex digits, separated by commas with white space allowed around
// them; a line of it whose last character (before white space) is '\' goes on in the next line,
// and so on. Names, paths and texts are escaped as Wine escapes them: \a \b \e \f \n \r \t \v;
// \x and 1 to 4 hex digits for a UTF-16 unit ("\x" followed by no hex digit is "x"); \ and 1 to 3
// octal digits for a unit; \ before any other character is that character (\\ \" \[ \]). Other
// bytes are UTF-8; bytes that form no valid UTF-8 are dropped, and a NUL byte ends the text.
//
// A line that fits none of these forms is skipped; a value line with a broken form is no value
// (a broken hex list still takes the lines it goes on to). A key exists when a section names it
// or a key below it. A key named by several sections has the values of all, a later value
// replacing the data of an earlier one of the same name (compared without regard to case).
// Symbolic-link keys (#link) are not followed.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace qz::platform::wine_registry_file {

// A section of the wanted key or of a key below it.
struct Section {
  // The folded path of the section's key below the wanted key: empty for the wanted key itself,
  // else "SETUP" or "SETUP\\MORE".
  std::u16string below;
  // Where the section's first line after its header starts in the text.
  size_t body;

  bool operator==(const Section&) const = default;
};

// The sections, in file order, of the key whose folded path (below the file's root) is
// `folded_path` and of every key below it; none when the key does not exist.
std::vector<Section> find_sections(std::string_view text, std::u16string_view folded_path);

// The values of the sections whose bodies start at `bodies` (those of one key, in file order):
// each name once, at the place where it first came, with the data it was last given.
std::vector<RawRegistryValue> read_values(std::string_view text, std::span<const size_t> bodies);

}  // namespace qz::platform::wine_registry_file
