// How deep a TOML document nests, found from its text before it is parsed. toml++ bounds the
// nesting of arrays and inline tables by itself (256), but not the parts of dotted keys and table
// names: "[a.a.a...]" with tens of thousands of parts overflows its stack. The settings readers
// therefore refuse a text whose tree is deeper than kMaxTomlDepth before toml++ sees it.
//
// Depth counts the nodes from the root table (depth 0) down: every part of a table name or a
// dotted key, the table of an array-of-tables element, and every array level. So `a.b = [1]`
// reaches 3 and "[[x]]" then `y = 1` reaches 3. For a document toml++ accepts, the answer is the
// depth of the tree it builds. A leading byte-order mark is skipped, as toml++ skips it. In text
// that is no valid TOML the scan stays linear and safe; its answer there is only meaningful up to
// the first error, where toml++ stops too.
#pragma once

#include <cstddef>
#include <string_view>

namespace qz::game_settings {

// Far beyond any real settings file, far below what toml++'s recursion can take.
inline constexpr size_t kMaxTomlDepth = 1024;

// The greatest depth in `text`, or some depth above `limit`: the scan ends at the first statement
// that goes past it.
size_t toml_max_depth(std::string_view text, size_t limit = kMaxTomlDepth);

}  // namespace qz::game_settings
