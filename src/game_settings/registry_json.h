// The old "registry.json" of a settings folder: one JSON object from value name to an integer or
// a string, read by the JSON reader's rules (json_reader.h: white space around the object and
// nothing else after it, strings of valid UTF-8, nesting bounded). Every value is checked, also
// one that a later repeat of its name replaces: {"Xmog":1.5,"Xmog":1} is no such file. An
// integer is one of the signed 64-bit range when negative, of the unsigned 64-bit range
// otherwise, and keeps its low 32 bits (-1 is 4294967295); a number with a fraction or an
// exponent, a larger integer, true, false, null, an array or an object voids the file.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "game_settings/settings.h"

namespace qz::game_settings {

// The file's entries by name (a repeated name keeps its last value), or why it is no such file:
// the JSON reader's text, or "<name>: invalid type: <found>, expected an integer or a string".
Result<std::map<std::string, RegistryValue>> registry_json_entries(std::string_view bytes);

}  // namespace qz::game_settings
