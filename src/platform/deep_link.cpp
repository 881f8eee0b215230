/*
 * Turns an application's identity and a list of URL schemes into a desktop entry and installs it
 * for the user. Registration runs in a fixed order: the entry's name is checked, the executable is
 * linked, the icon is written, the entry's text is built around the link's path, and xdg-mime runs
 * last, once the entry is on disk. The Exec program passes through two layers, argument quoting
 * and then file escaping, and swapping them would give a different line. Failures travel as Result
 * values, and the first one stops the work.
 */
#include "platform/deep_link.h"

#include <fmt/format.h>

#include <system_error>

#include "base/atomic_file.h"
#include "base/errno_text.h"
#include "base/safe_path.h"
#include "base/utf8.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace qz::platform {

namespace fs = std::filesystem;

namespace {

// The ranges are compared by hand, so the answer does not depend on the locale. Schemes go into
// the MimeType list unescaped, and this check keeps ';' and line breaks out of it: "bad;scheme"
// fails at the ';'.
bool is_url_scheme(std::string_view s) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !alpha(s[0]))
    return false;
  for (char c : s) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return false;
  }
  return true;
}

Result<void> check_utf8(std::string_view what, std::string_view text) {
  if (!utf8::validate(text))
    return fail(fmt::format("the {} is not valid UTF-8, which a desktop entry cannot hold", what));
  return {};
}

Result<void> make_dirs(const fs::path& dir) {
  std::error_code ec;
  // A folder that already exists is no error here, so repeated registrations pass.
  fs::create_directories(dir, ec);
  if (ec)
    return fail(fmt::format("cannot create {}: {}", dir.string(), errno_text(ec.value())));
  return {};
}

// Points "{dir}/{executable's file name}" at `executable`: a new link under a temporary name,
// renamed over the old one, so the path never lacks a link.
Result<fs::path> link_executable(const fs::path& dir, const fs::path& executable) {
  if (Result<void> made = make_dirs(dir); !made)
    return std::unexpected(std::move(made.error()));
  const fs::path link = dir / executable.filename();
  const fs::path partial = dir / (executable.filename().string() + ".link-tmp");
  std::error_code ec;
  // A temporary link left by an interrupted run would make create_symlink fail because the name
  // exists. The outcome of this removal does not matter, since the next call sets `ec` anew.
  fs::remove(partial, ec);
  fs::create_symlink(executable, partial, ec);
  if (!ec)
    fs::rename(partial, link, ec);
  if (ec) {
    // The cleanup has its own code, so `ec` still holds the cause reported below.
    std::error_code ignored;
    fs::remove(partial, ignored);
    return fail(fmt::format("cannot link {} to {}: {}", link.string(), executable.string(),
                            errno_text(ec.value())));
  }
  return link;
}

}  // namespace

std::string quote_exec_argument(std::string_view arg) {
  // The characters the Desktop Entry rules reserve in Exec arguments.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument needs quotes, or it would vanish from the line. '%' is not in the reserved
  // set, so "/100%u" stays unquoted and becomes "/100%%u".
  const bool quoted = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out = quoted ? "\"" : "";
  for (char c : arg) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\'))
      out += '\\';
    if (c == '%')
      out += '%';
    out += c;
  }
  if (quoted)
    out += '"';
  return out;
}

std::string escape_desktop_value(std::string_view value) {
  std::string out;
  // Only a blank at index 0 becomes \s, because readers skip blanks after the '=' and would lose
  // it. Later blanks are kept as they are.
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c == ' ' && i == 0)
      out += "\\s";
    else
      out += c;
  }
  return out;
}

Result<std::string> url_handler_entry(const DeepLinkApp& app,
                                      const fs::path& program,
                                      std::string_view icon,
                                      const std::vector<std::string>& schemes) {
  // A named string, because the views in the list below point into it.
  const std::string exe = program.string();
  for (auto [what, text] : {std::pair<std::string_view, std::string_view>{"executable path", exe},
                            {"product name", app.product_name},
                            {"icon", icon}}) {
    if (Result<void> ok = check_utf8(what, text); !ok)
      return std::unexpected(std::move(ok.error()));
  }
  std::string mime_types;
  for (const std::string& scheme : schemes) {
    if (!is_url_scheme(scheme))
      return fail(fmt::format("\"{}\" is not a URL scheme", scheme));
    mime_types += "x-scheme-handler/" + scheme + ";";
  }
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + escape_desktop_value(app.product_name) + "\n";
  if (!icon.empty())
    text += "Icon=" + escape_desktop_value(icon) + "\n";
  // "%u" is added after quoting, which would otherwise double its '%' and turn the field code into
  // plain text.
  text += "Exec=" + escape_desktop_value(quote_exec_argument(exe)) + " %u\n";
  text += "Terminal=false\nNoDisplay=true\n";
  text += "MimeType=" + mime_types + "\n";
  return text;
}

Result<void> register_url_schemes(const DeepLinkApp& app, const std::vector<std::string>& schemes) {
  if (schemes.empty())
    return {};
  // Uses schemes.front(), so it relies on the empty list having returned above.
  auto failed = [&](std::string_view cause) {
    return fail(fmt::format("failed to register the URL scheme {}: {}", schemes.front(), cause));
  };
  const std::string file_name = app.identifier + ".desktop";
  // The identifier also becomes a folder name below, so this check comes before anything is
  // created.
  if (Result<void> ok = check_file_name(file_name); !ok)
    return failed(ok.error());
  Result<fs::path> data = data_home();
  if (!data)
    return failed(data.error());
  const fs::path own = *data / app.identifier;
  Result<fs::path> link = link_executable(own, app.executable);
  if (!link)
    return failed(link.error());
  // Stays empty when there is no icon, and the entry then gets no Icon line.
  fs::path icon;
  if (!app.icon_png.empty()) {
    icon = own / (app.identifier + ".png");
    if (Result<void> ok = write_file_atomic(icon, app.icon_png); !ok)
      return failed(ok.error());
  }
  Result<std::string> text = url_handler_entry(app, *link, icon.string(), schemes);
  if (!text)
    return failed(text.error());
  const fs::path dir = *data / "applications";
  if (Result<void> made = make_dirs(dir); !made)
    return failed(made.error());
  if (Result<void> ok = write_file_atomic(dir / file_name, *text); !ok)
    return failed(ok.error());

  // Failures here name the scheme at hand, not the first one. Schemes handled before a failure
  // keep their new default.
  for (const std::string& scheme : schemes) {
    Result<int> status =
        run_process({.argv = {"xdg-mime", "default", file_name, "x-scheme-handler/" + scheme},
                     .env = std::nullopt});
    if (!status)
      return fail(fmt::format("failed to register the URL scheme {}: cannot start xdg-mime: {}",
                              scheme, status.error()));
    if (*status != 0)
      return fail(fmt::format(
          "failed to register the URL scheme {}: xdg-mime exited with status {}", scheme, *status));
  }
  return {};
}

}  // namespace qz::platform
