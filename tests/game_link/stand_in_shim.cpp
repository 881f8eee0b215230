// The stand-in game's shim, "quor_shim.dll": a shared object on Linux, a PE DLL built with mingw
// for Windows. The stand-in "quor.dat" (stand_in_game.cpp) loads it from its own folder and calls
// quor_shim_run, which does what the script "stand_in_script.txt" in the current directory (the
// game directory) says, one step a line, and answers the game's exit code.
//
// It speaks the game link as the real shim does on its platform: the session key from the key
// variable, the link key as the key XOR the mask; on Linux the launcher's Unix socket
// "<runtime folder>/<prefix><own pid>" ($XDG_RUNTIME_DIR, else "$TMPDIR/qz-runtime-<uid>", else
// "/tmp/qz-runtime-<uid>"); on Windows the pipe "\\.\pipe\" + prefix + GetCurrentProcessId(),
// overlapped I/O, through the Windows API only (under Wine the relay carries it). Either retries
// every 20 ms while the socket or pipe is absent or busy.
//
// After each step the result file "Settings/stand_in_result.txt" is written anew under a
// temporary name and renamed into place: "pid <n>", "cwd <dir>", per variable of the game "env
// <name> =<hex>" or "env <name> -", the opened sealed values "config ..." and "map ..." (plain
// <hex>, fail or -), then one line a step done, "step <n> <outcome>".
//
// Steps (outcome in brackets):
//   mask <64 hex>           use this key mask, not the built-in one [ok]
//   connect | reconnect     (re)open the link [ok | error <code>]
//   close                   close the link [ok]
//   recv                    the next message [as describe_launcher_message | eof]
//   expect_token            messages until the launch token [message token <hex> | eof]
//   wait_quit               messages until a global message "quit" [quit | eof]
//   player <mode>           send a PlayerState with this mode [sent | eof]
//   forget <text>           send a ForgetVerification [sent | eof]
//   open_log                send an OpenShimLog [sent | eof]
//   raw <hex>               write these bytes as they are [sent | eof]
//   log <text>              append the text and a line end to Settings/quor_shim.log [ok | error]
//   window <title>          show a top-level window (on Linux on $DISPLAY, with _NET_WM_PID)
//                           [shown | none]
//   close_window <title>    destroy the window shown with this title [closed | none]
//   wait_for <path>         wait until the file exists, looking every 20 ms [ok]
//   read <path>             open a file for reading [ok | error <code>]
//   write <path>            create or append to a file [ok | error <code>]
//   exit <code>             end the game with this code
//   abort                   end the game by abort()
//   hold <fifo>             (Linux) open the FIFO for reading and read it to its end: the test,
//                           holding the writing end, looks at the running game meanwhile [ok]
//   exec_peer <py> <in> <out>   (Linux) exec python3 <py> in this process, its standard input
//                           and output the FIFOs <in> and <out>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "game_link_end.h"
#include "game_link_settings.h"
#include "line_driver.h"

#ifdef _WIN32
#include <windows.h>

#include "pipe_link.h"
#define QZ_SHIM_EXPORT extern "C" __declspec(dllexport)
#else
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
// After the system headers: Xlib's macros (None, Status) would clash with names there.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#define QZ_SHIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using namespace qz_game;

template <size_t N>
std::string unmasked(const uint8_t (&masked)[N], const uint8_t (&pad)[N]) {
  std::string out(N, '\0');
  for (size_t i = 0; i < N; ++i)
    out[i] = static_cast<char>(masked[i] ^ pad[i]);
  return out;
}

std::string hex_text(const std::string& text) {
  return hex_of(Bytes(text.begin(), text.end()));
}

std::optional<std::string> env_value(const std::string& name) {
#ifdef _WIN32
  const std::wstring wide(name.begin(), name.end());
  const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0)
    return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  value.resize(got);
  std::string out;
  for (wchar_t c : value)
    out += static_cast<char>(c < 0x80 ? c : '?');
  return out;
#else
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

// The pause between rounds of a wait on something outside the stand-in.
void pause_briefly() {
#ifdef _WIN32
  Sleep(20);
#else
  timespec t{0, 20 * 1000 * 1000};
  nanosleep(&t, nullptr);
#endif
}

#ifdef _WIN32
std::wstring wide_of(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

std::string utf8_of(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}
#endif

#ifdef _WIN32
// The link's transport: the named pipe of the game's own process id.
class Link : public PipeLink {
 public:
  // Opens the link, trying again while it is absent or busy; "ok" or "error <code>".
  std::string connect() { return open(GetCurrentProcessId()); }
};
#else
// The link's transport: the launcher's socket.
class Link {
 public:
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() { close(); }

  // Opens the link, trying again every 20 ms while it is absent or busy; "ok" or "error <code>".
  std::string connect() {
    close();
    std::string dir;
    if (std::optional<std::string> runtime = env_value("XDG_RUNTIME_DIR");
        runtime && !runtime->empty() && (*runtime)[0] == '/') {
      dir = *runtime;
    } else {
      std::optional<std::string> tmp = env_value("TMPDIR");
      dir = (tmp && !tmp->empty() ? *tmp : std::string("/tmp")) + "/qz-runtime-" +
            std::to_string(getuid());
    }
    const std::string path = dir + "/" + built_in_pipe_prefix() + std::to_string(getpid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
      return "error path too long";
    path.copy(address.sun_path, path.size());
    for (int round = 0; round < 60000; ++round) {
      socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (socket_ < 0)
        return "error " + std::to_string(errno);
      if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return "ok";
      const int error = errno;
      ::close(socket_);
      socket_ = -1;
      if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN)
        return "error " + std::to_string(error);
      pause_briefly();
    }
    return "error timeout";
  }

  void close() {
    if (socket_ >= 0)
      ::close(socket_);
    socket_ = -1;
  }

  bool write(const Bytes& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(socket_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }

  // The next bytes; empty at the end.
  Bytes read() {
    Bytes buffer(65536);
    ssize_t n;
    do {
      n = ::read(socket_, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
  }

 private:
  int socket_ = -1;
};
#endif

// Error codes of the platform, as numbers.
int last_error() {
#ifdef _WIN32
  return static_cast<int>(GetLastError());
#else
  return errno;
#endif
}

std::string try_open(const std::string& path, bool writing) {
#ifdef _WIN32
  HANDLE file = CreateFileW(wide_of(path).c_str(), writing ? FILE_APPEND_DATA : GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            writing ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return "error " + std::to_string(last_error());
  CloseHandle(file);
#else
  const int fd =
      ::open(path.c_str(),
             writing ? O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0644);
  if (fd < 0)
    return "error " + std::to_string(last_error());
  ::close(fd);
#endif
  return "ok";
}

std::string append_line(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text << "\n";
  out.flush();
  return out ? "ok" : "error " + std::to_string(last_error());
}

#ifndef _WIN32
// The display the windows are on, closed when the shim's run ends.
struct DisplayHolder {
  Display* display = nullptr;
  std::map<std::string, Window> windows;  // by title
  ~DisplayHolder() {
    if (display)
      XCloseDisplay(display);
  }
};
#endif

#ifdef _WIN32
std::string show_window(const std::string& title) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"QzStandInGame";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, L"QzStandInGame", wide_of(title).c_str(), WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, 320, 200, nullptr, nullptr,
                                window_class.hInstance, nullptr);
  if (!window)
    return "none";
  ShowWindow(window, SW_SHOW);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&message);
  return "shown";
}
#else
std::string show_window(DisplayHolder& holder, const std::string& title) {
  // On the display of $DISPLAY, with _NET_WM_PID as toolkits set it; kept open until the end.
  if (!holder.display)
    holder.display = XOpenDisplay(nullptr);
  Display* display = holder.display;
  if (!display)
    return "none";
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 200, 0, 0, 0);
  XStoreName(display, window, title.c_str());
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(display, window);
  XSync(display, False);
  holder.windows[title] = window;
  return "shown";
}
#endif

#ifdef _WIN32
std::string close_window(const std::string& title) {
  HWND window = FindWindowW(L"QzStandInGame", wide_of(title).c_str());
  if (!window || !DestroyWindow(window))
    return "none";
  return "closed";
}
#else
std::string close_window(DisplayHolder& holder, const std::string& title) {
  auto it = holder.windows.find(title);
  if (!holder.display || it == holder.windows.end())
    return "none";
  XDestroyWindow(holder.display, it->second);
  XSync(holder.display, False);
  holder.windows.erase(it);
  return "closed";
}
#endif

std::string current_dir() {
#ifdef _WIN32
  wchar_t buffer[4096];
  const DWORD n = GetCurrentDirectoryW(4096, buffer);
  return utf8_of(std::wstring(buffer, n));
#else
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("?");
#endif
}

unsigned long own_pid() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

class StandIn {
 public:
  StandIn() {
    namespace s = qz::game_link_settings;
    names_[0] = unmasked(s::kConfigVarMasked, s::kConfigVarPad);
    names_[1] = unmasked(s::kKeyVarMasked, s::kKeyVarPad);
    names_[2] = unmasked(s::kMapPathVarMasked, s::kMapPathVarPad);
    head_.push_back("pid " + std::to_string(own_pid()));
    head_.push_back("cwd " + current_dir());
    for (const std::string& name : names_) {
      const std::optional<std::string> value = env_value(name);
      head_.push_back("env " + name + " " + (value ? "=" + hex_text(*value) : std::string("-")));
    }
#ifdef _WIN32
    CreateDirectoryW(L"Settings", nullptr);
#else
    ::mkdir("Settings", 0755);
#endif
  }

  int run() {
    std::vector<std::string> lines;
    {
      std::ifstream script("stand_in_script.txt", std::ios::binary);
      for (std::string line; std::getline(script, line);) {
        if (!line.empty() && line.back() == '\r')
          line.pop_back();
        if (!line.empty())
          lines.push_back(line);
      }
    }
    open_values();
    publish();
    for (size_t i = 0; i < lines.size(); ++i) {
      std::istringstream in(lines[i]);
      std::string command;
      in >> command;
      std::string rest;
      std::getline(in, rest);
      if (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
      if (command == "exit")
        return std::atoi(rest.c_str());
      if (command == "abort")
        std::abort();
      steps_.push_back("step " + std::to_string(i + 1) + " " + step(command, rest));
      publish();
    }
    return 0;
  }

 private:
  // The sealed values of the environment, opened once the key is known.
  void open_values() {
    values_.clear();
    const std::optional<std::string> session = env_value(names_[1]);
    if (const std::optional<Key> key = session ? key_from_hex(*session) : std::nullopt)
      end_.emplace(derive_link_key(*key, mask_));
    for (const auto& [label, name] :
         {std::pair{"config", names_[0]}, std::pair{"map", names_[2]}}) {
      const std::optional<std::string> value = env_value(name);
      std::string line = std::string(label) + " ";
      if (!value || !end_) {
        line += "-";
      } else {
        std::optional<Bytes> plain = end_->open_sealed_hex(*value);
        line += plain ? "plain " + hex_of(*plain) : std::string("fail");
      }
      values_.push_back(line);
    }
  }

  std::string step(const std::string& command, const std::string& rest) {
    if (command == "mask") {
      const std::optional<Key> mask = key_from_hex(rest);
      if (!mask)
        return "error mask";
      mask_ = *mask;
      open_values();
      return "ok";
    }
    if (command == "connect" || command == "reconnect") {
      if (end_) {
        const Key key = end_->key();
        end_.emplace(key);  // a fresh stream
      }
      pending_.clear();
      return link_.connect();
    }
    if (command == "close") {
      link_.close();
      return "ok";
    }
    if (command == "log")
      return append_line("Settings/quor_shim.log", rest);
    if (command == "window")
#ifdef _WIN32
      return show_window(rest);
#else
      return show_window(display_, rest);
#endif
    if (command == "wait_for") {
      std::FILE* file = nullptr;
      while ((file = std::fopen(rest.c_str(), "rb")) == nullptr)
        pause_briefly();
      std::fclose(file);
      return "ok";
    }
    if (command == "close_window")
#ifdef _WIN32
      return close_window(rest);
#else
      return close_window(display_, rest);
#endif
    if (command == "read" || command == "write")
      return try_open(rest, command == "write");
#ifndef _WIN32
    if (command == "exec_peer")
      return exec_peer(rest);
    if (command == "hold")
      return hold(rest);
#endif
    if (!end_)
      return "error no key";
    if (command == "recv") {
      std::optional<std::string> line = next_message();
      return line ? *line : "eof";
    }
    if (command == "expect_token" || command == "wait_quit") {
      const std::string wanted =
          command == "expect_token" ? "message token " : "message global " + hex_text("quit");
      for (;;) {
        std::optional<std::string> line = next_message();
        if (!line)
          return "eof";
        if (line->rfind(wanted, 0) == 0)
          return command == "wait_quit" ? "quit" : *line;
      }
    }
    Bytes plaintext;
    if (command == "player") {
      PlayerState state;
      state.mode = static_cast<uint8_t>(std::atoi(rest.c_str()));
      state.in_room = true;
      plaintext = encode_player_state(state);
    } else if (command == "forget") {
      plaintext = encode_forget_verification(rest);
    } else if (command == "open_log") {
      plaintext = encode_open_shim_log();
    } else if (command == "raw") {
      std::optional<Bytes> bytes = bytes_from_hex(rest);
      if (!bytes)
        return "error not hex";
      return link_.write(*bytes) ? "sent" : "eof";
    } else {
      return "error unknown step " + command;
    }
    return link_.write(end_->seal_frame(plaintext)) ? "sent" : "eof";
  }

  std::optional<std::string> next_message() {
    return pending_.next(*end_, [this] { return link_.read(); });
  }

#ifndef _WIN32
  static std::string hold(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return "error " + std::to_string(errno);
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
      if (n < 0 && errno != EINTR)
        break;
    }
    ::close(fd);
    return "ok";
  }

  std::string exec_peer(const std::string& rest) {
    std::istringstream in(rest);
    std::string peer, input, output;
    in >> peer >> input >> output;
    const int in_fd = ::open(input.c_str(), O_RDONLY);
    const int out_fd = in_fd < 0 ? -1 : ::open(output.c_str(), O_WRONLY);
    if (in_fd < 0 || out_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0)
      return "error " + std::to_string(errno);
    ::close(in_fd);
    ::close(out_fd);
    char* const argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(peer.c_str()),
                          nullptr};
    ::execv(argv[0], argv);
    return "error " + std::to_string(errno);
  }
#endif

  // Writes the result file anew and renames it into place.
  void publish() {
    std::string text;
    for (const auto* part : {&head_, &values_, &steps_}) {
      for (const std::string& line : *part)
        text += line + "\n";
    }
    {
      std::ofstream out("Settings/stand_in_result.txt.tmp", std::ios::binary | std::ios::trunc);
      out << text;
    }
#ifdef _WIN32
    MoveFileExW(L"Settings\\stand_in_result.txt.tmp", L"Settings\\stand_in_result.txt",
                MOVEFILE_REPLACE_EXISTING);
#else
    std::rename("Settings/stand_in_result.txt.tmp", "Settings/stand_in_result.txt");
#endif
  }

#ifndef _WIN32
  DisplayHolder display_;
#endif
  std::string names_[3];
  Key mask_ = built_in_key_mask();
  std::optional<GameLinkEnd> end_;
  Link link_;
  MessageLines pending_;
  std::vector<std::string> head_;
  std::vector<std::string> values_;
  std::vector<std::string> steps_;
};

}  // namespace

QZ_SHIM_EXPORT int quor_shim_run() {
  StandIn stand_in;
  const int code = stand_in.run();
  std::fflush(nullptr);
  return code;
}
