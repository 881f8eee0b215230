// For tests: Debian's Wine as the peer that writes and reads a registry, in a private prefix under
// a test's temporary folder. Wine runs with its messages off, no display, its own HOME inside the
// folder (so it leaves nothing in the user's), and every command at most two minutes long; its
// output goes to a log in the folder, which a failure or a skip shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/registry.h"

namespace qz::platform::testing {

namespace fs = std::filesystem;

class WinePeer {
 public:
  explicit WinePeer(const fs::path& dir) : dir_(dir), prefix_(dir / "prefix") {}

  const fs::path& prefix() const { return prefix_; }

  // Makes the prefix with a first `reg add`. Empty when Wine runs here, else why it does not.
  std::string start() {
    if (!fs::exists("/usr/bin/wine"))
      return "wine is not installed (scripts/install-deps.sh installs Debian's wine and wine64)";
    if (!wine({"reg", "add", "HKCU\\Software\\QZ Peer", "/v", "started", "/t", "REG_DWORD", "/d",
               "1", "/f"}))
      return "wine cannot run here: " + log_tail();
    wait_for_server();
    if (!fs::exists(prefix_ / "system.reg") || !fs::exists(prefix_ / "user.reg"))
      return "wine made no registry files: " + log_tail();
    return {};
  }

  // Runs `wine` with `args`; true when it ends with status 0.
  bool wine(const std::vector<std::string>& args) { return run("wine", args); }

  // `wine reg add <key> /v <name> /t <type> /d <data> /f`, or /ve for the default value when
  // `name` is empty; throws when it fails.
  void reg_add(const std::string& key,
               const std::string& name,
               const std::string& type,
               const std::string& data) {
    std::vector<std::string> args = {"reg", "add", key};
    if (name.empty()) {
      args.push_back("/ve");
    } else {
      args.push_back("/v");
      args.push_back(name);
    }
    args.insert(args.end(), {"/t", type, "/d", data, "/f"});
    if (!wine(args))
      throw std::runtime_error("wine reg add " + key + " failed: " + log_tail());
  }

  // Waits until Wine's server has ended, which writes the registry files.
  void wait_for_server() {
    if (!run("wineserver", {"-w"}))
      throw std::runtime_error("wineserver -w failed: " + log_tail());
  }

  // The values of the key `key` (as "HKEY_LOCAL_MACHINE\Software\X") as `wine reg export` writes
  // them, in the export's order; throws when the export fails or holds a form not known here.
  std::vector<RawRegistryValue> exported(const std::string& key) {
    const fs::path file = dir_ / "export.reg";
    std::string windows_path = "Z:" + file.string();
    std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
    if (!wine({"reg", "export", key, windows_path, "/y"}))
      throw std::runtime_error("wine reg export " + key + " failed: " + log_tail());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    return parse_export(bytes);
  }

  // An argument vector that runs `program` with `args` in the prefix as `wine` does, at most two
  // minutes long, for a test that reads its output or talks to it.
  std::vector<std::string> command(const std::string& program,
                                   const std::vector<std::string>& args) const {
    fs::create_directories(dir_ / "home");
    std::vector<std::string> argv = {"/usr/bin/env", "-i"};
    const std::vector<std::string> env = environment();
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"timeout", "-k", "5", "120", program});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // The environment every Wine command of this peer runs in (a program the caller starts too).
  std::vector<std::string> environment() const {
    return {
        "PATH=/usr/bin:/bin", "HOME=" + (dir_ / "home").string(),  "WINEPREFIX=" + prefix_.string(),
        "WINEDEBUG=-all",     "WINEDLLOVERRIDES=mscoree=;mshtml=", "LANG=C.UTF-8"};
  }

  std::string log_tail() const {
    std::ifstream in(dir_ / "wine.log", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
  }

 private:
  bool run(const std::string& program, const std::vector<std::string>& args) {
    SpawnOptions options;
    // The log takes the output; `timeout` ends a command that hangs.
    options.argv = {"/bin/sh", "-c", "exec timeout -k 5 120 \"$@\" >>\"$QZ_WINE_LOG\" 2>&1", "sh",
                    program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = environment();
    options.env->push_back("QZ_WINE_LOG=" + (dir_ / "wine.log").string());
    fs::create_directories(dir_ / "home");
    Result<int> status = run_process(options);
    return status && *status == 0;
  }

  // A file of `reg export`: UTF-16LE text whose first section is the exported key, its values
  // as "name"="text" (with \\ \" \n \r escaped), dword:, hex: or hex(<type>): lines, a hex list
  // going on after a trailing '\'.
  static std::vector<RawRegistryValue> parse_export(const std::string& bytes) {
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                    (static_cast<uint8_t>(bytes[i + 1]) << 8));
    if (text.starts_with(u"\uFEFF"))
      text.erase(0, 1);
    std::vector<std::u16string> lines;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find(u'\n', start);
      if (end == std::u16string::npos)
        end = text.size();
      std::u16string line = text.substr(start, end - start);
      if (line.ends_with(u'\r'))
        line.pop_back();
      lines.push_back(std::move(line));
      start = end + 1;
    }
    std::vector<RawRegistryValue> out;
    int sections = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::u16string& line = lines[i];
      if (line.starts_with(u"[") && ++sections > 1)
        break;
      if (sections == 0 || !(line.starts_with(u"\"") || line.starts_with(u"@")))
        continue;
      size_t pos = 0;
      RawRegistryValue value{};
      if (line[0] == u'@') {
        pos = 1;
      } else {
        value.name = unescape(line, pos);
      }
      if (line.substr(pos, 1) != u"=")
        throw std::runtime_error("export: no '=' after a name");
      std::u16string data = line.substr(pos + 1);
      if (data.starts_with(u"\"")) {
        size_t at = 0;
        std::u16string units = unescape(data, at);
        units += u'\0';
        value.type = reg_type::kSz;
        value.data = utf16le_data(units);
      } else if (data.starts_with(u"dword:")) {
        const uint32_t number =
            static_cast<uint32_t>(std::stoul(narrow(data.substr(6)), nullptr, 16));
        value.type = reg_type::kDword;
        for (int shift = 0; shift < 32; shift += 8)
          value.data += static_cast<char>((number >> shift) & 0xFF);
      } else if (data.starts_with(u"hex")) {
        const size_t colon = data.find(u':');
        value.type =
            data.starts_with(u"hex(")
                ? static_cast<uint32_t>(std::stoul(narrow(data.substr(4, colon - 5)), nullptr, 16))
                : reg_type::kBinary;
        std::string list = narrow(data.substr(colon + 1));
        while (list.ends_with('\\') && i + 1 < lines.size())
          list = list.substr(0, list.size() - 1) + narrow(lines[++i]);
        std::istringstream items(list);
        for (std::string item; std::getline(items, item, ',');) {
          item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
          if (!item.empty())
            value.data += static_cast<char>(std::stoul(item, nullptr, 16));
        }
      } else {
        throw std::runtime_error("export: a value form not known here: " + narrow(data));
      }
      out.push_back(std::move(value));
    }
    if (sections == 0)
      throw std::runtime_error("export: no section");
    return out;
  }

  // The quoted text at line[pos] (its opening quote), pos moved past the closing one.
  static std::u16string unescape(const std::u16string& line, size_t& pos) {
    std::u16string out;
    for (++pos; pos < line.size(); ++pos) {
      char16_t unit = line[pos];
      if (unit == u'"') {
        ++pos;
        return out;
      }
      if (unit == u'\\' && pos + 1 < line.size()) {
        unit = line[++pos];
        if (unit == u'n')
          unit = u'\n';
        else if (unit == u'r')
          unit = u'\r';
        else if (unit != u'\\' && unit != u'"')
          throw std::runtime_error("export: an escape not known here");
      }
      out += unit;
    }
    throw std::runtime_error("export: an unterminated text");
  }

  // ASCII units as bytes (the hex and dword forms).
  static std::string narrow(const std::u16string& units) {
    std::string out;
    for (char16_t unit : units)
      out += unit < 0x80 ? static_cast<char>(unit) : '?';
    return out;
  }

  fs::path dir_;
  fs::path prefix_;
};

}  // namespace qz::platform::testing
