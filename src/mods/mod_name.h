// The file-name stem a mod gets from its name in the catalog: the name of its archive in the
// Mods folder and the key of its install record.
#pragma once

#include <string>
#include <string_view>

namespace qz::mods {

// `name` with only its letters and numbers (Unicode Alphabetic, or general category Nd, Nl or
// No), spaces, '-' and '_' kept, in order, then trimmed of white space at both ends; inner runs
// of spaces stay. "Cool Mod!" gives "Cool Mod", " a.b/c " gives "abc", "!!!" gives "". The result
// never holds '/', '.' or a NUL byte. `name` is UTF-8; bytes that are not are dropped.
std::string sanitize_mod_name(std::string_view name);

}  // namespace qz::mods
