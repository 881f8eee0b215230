// The launcher as the user's handler of its URL schemes ("daziruda://..."): a desktop entry
// (freedesktop.org Desktop Entry format) in the user's applications folder that runs the
// launcher with the URL, made the default handler of "x-scheme-handler/{scheme}" with xdg-mime.
// Rewritten at every start, so it always names the executable that ran last.
//
// GLib (2.74 at least) checks that an entry's program exists before it turns "%%" back into
// "%", so it ignores the entry of an executable whose path holds a '%'; the entry is still
// written the way the Desktop Entry rules say.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qz::platform {

struct DeepLinkApp {
  std::string identifier;            // bundle identifier; the entry is "{identifier}.desktop"
  std::string product_name;          // the entry's Name
  std::string icon;                  // the entry's Icon (a theme name or a path); none when empty
  std::filesystem::path executable;  // absolute path of the program the URL is handed to
};

// One argument of an Exec line as the Desktop Entry rules want it, before the file's own
// string escaping: in double quotes, with '"', '`', '$' and '\\' escaped by a backslash and
// '%' doubled.
std::string quote_exec_argument(std::string_view arg);

// A value of type string as the file holds it: '\\' doubled, newline, tab and carriage return
// as \n, \t, \r, and a leading blank as \s.
std::string escape_desktop_value(std::string_view value);

// The desktop entry's text for `schemes`. Fails when a text is not valid UTF-8 or a scheme is
// not a URL scheme (a letter, then letters, digits, '+', '-', '.').
Result<std::string> url_handler_entry(const DeepLinkApp& app,
                                      const std::vector<std::string>& schemes);

// Writes the entry into "applications" under data_home() (the folder is created when missing),
// replacing the old one whole, then runs "xdg-mime default {identifier}.desktop
// x-scheme-handler/{scheme}" for each scheme in order. Does nothing for no scheme. The first
// failure ends it: "failed to register the URL scheme {scheme}: {cause}".
Result<void> register_url_schemes(const DeepLinkApp& app, const std::vector<std::string>& schemes);

}  // namespace qz::platform
