// The launcher as the user's handler of its URL schemes ("daziruda://..."): a desktop entry
// (freedesktop.org Desktop Entry format) in the user's applications folder that runs the
// launcher with the URL, made the default handler of "x-scheme-handler/{scheme}" with xdg-mime.
// Rewritten at every start, so it always names the executable that ran last.
//
// The entry's Exec names a symbolic link to the executable kept in the launcher's own data
// folder ("{data_home}/{identifier}/{executable's file name}"), refreshed at every start, not
// the executable itself: the executable's path may hold anything, and Exec lines are read by
// parsers that cannot take every path (xdg-open without a desktop environment keeps the quotes
// of a quoted program; GLib refuses a program path with '%'). The link's path is written
// unquoted when it needs no quoting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qz::platform {

struct DeepLinkApp {
  std::string identifier;             // bundle identifier; the entry is "{identifier}.desktop"
  std::string product_name;           // the entry's Name
  std::span<const uint8_t> icon_png;  // the launcher's icon as a PNG file; none when empty
  std::filesystem::path executable;   // absolute path of the program the URL is handed to
};

// One argument of an Exec line as the Desktop Entry rules want it, before the file's own
// string escaping: as it is when it holds none of the characters the rules reserve, else in
// double quotes with '"', '`', '$' and '\\' escaped by a backslash; '%' doubled either way.
std::string quote_exec_argument(std::string_view arg);

// A value of type string as the file holds it: '\\' doubled, newline, tab and carriage return
// as \n, \t, \r, and a leading blank as \s.
std::string escape_desktop_value(std::string_view value);

// The desktop entry's text for `schemes`: it runs `program` and shows `icon` (a theme name or
// a path; none when empty). Fails when a text is not valid UTF-8 or a scheme is not a URL
// scheme (a letter, then letters, digits, '+', '-', '.').
Result<std::string> url_handler_entry(const DeepLinkApp& app,
                                      const std::filesystem::path& program,
                                      std::string_view icon,
                                      const std::vector<std::string>& schemes);

// Puts the link to `app.executable` in place (replacing an older one) and the icon beside it
// ("{identifier}.png"), writes the entry naming both into "applications" under data_home()
// (folders are created when missing), replacing the old one whole, then runs "xdg-mime default
// {identifier}.desktop x-scheme-handler/{scheme}" for each scheme in order. Does nothing for no
// scheme. The first failure ends it: "failed to register the URL scheme {scheme}: {cause}".
Result<void> register_url_schemes(const DeepLinkApp& app, const std::vector<std::string>& schemes);

}  // namespace qz::platform
