// quor-link-relay.exe: the game link for a Windows game run through Wine. The game's shim opens the
// named pipe "\\.\pipe\" + prefix + its Windows process id, which lives in Wine's server for the
// game's prefix; the launcher serves the link on a Unix socket (src/platform/link_listener.h). This
// program, started by the launcher in the game's prefix, serves the pipe name and carries the bytes
// of each connection to that socket and back, unchanged: it holds no key and reads no frame.
//
//   quor-link-relay.exe <game unix pid> <device> <inode> <socket folder>
//
// - The game's Windows process id W: the prefix's process whose image, made a Unix path by Wine's
//   own conversion, has the started file's device and inode (looked for every 50 ms; the newest
//   when several match).
// - The pipe: one instance at a time of the pipe name, duplex, first instance only, overlapped,
//   byte stream, remote clients rejected; a name another program holds is tried again every
//   second. A client whose process id is not W is cut off.
// - Per client, the launcher's socket "<socket folder>/<prefix><game unix pid>", reached with
//   Linux's own system calls (Winsock has no Unix sockets under Wine); its peer must be the
//   launcher (this program's parent) under this user, else the client is cut off.
// - Either end closing ends both; then the next instance.
// - It ends when W ends or when its standard input, the launcher's life line, hangs up.
// Nothing is logged.
//
// Built with mingw-w64 (static, Win32 threads) for x86-64; the system calls are Linux x86-64's.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game_link_settings.h"
#include "linux_calls.h"

namespace {

using namespace qz_linux;

// ---- What the relay was given. ----

struct Target {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string socket_path;  // UTF-8
};

std::string utf8_of(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0)
    return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size) - 1);
  return out;
}

bool decimal_of(const wchar_t* text, uint64_t& out) {
  if (*text == L'\0')
    return false;
  out = 0;
  for (; *text; ++text) {
    if (*text < L'0' || *text > L'9' || out > (UINT64_MAX - 9) / 10)
      return false;
    out = out * 10 + static_cast<uint64_t>(*text - L'0');
  }
  return true;
}

std::string pipe_prefix() {
  namespace settings = qz::game_link_settings;
  std::string prefix;
  for (size_t i = 0; i < sizeof settings::kPipePrefixMasked; ++i)
    prefix += static_cast<char>(settings::kPipePrefixMasked[i] ^ settings::kPipePrefixPad[i]);
  return prefix;
}

// ---- Ending. ----

// Ends the relay once standard input (the life line) hangs up or reads anything.
DWORD WINAPI watch_life_line(void*) {
  struct {
    int fd;
    short events;
    short revents;
  } life_line = {0, 1 /* POLLIN */, 0};
  linux_call_retrying(kSysPoll, address_of(&life_line), 1, -1);
  ExitProcess(0);
}

// Ends the relay when the game ends.
DWORD WINAPI watch_game(void* process) {
  WaitForSingleObject(static_cast<HANDLE>(process), INFINITE);
  ExitProcess(0);
}

// ---- Finding the game. ----

using UnixNameOf = char*(CDECL*)(const wchar_t*);

bool same_file(UnixNameOf unix_name_of, HANDLE process, const Target& target) {
  wchar_t image[MAX_PATH * 4];
  DWORD size = sizeof image / sizeof image[0];
  if (!QueryFullProcessImageNameW(process, 0, image, &size))
    return false;
  char* unix_path = unix_name_of(image);
  if (!unix_path)
    return false;
  uint64_t st[18] = {};  // struct stat: st_dev at 0, st_ino at 8
  const long long rc = linux_call_retrying(kSysStat, address_of(unix_path), address_of(st));
  HeapFree(GetProcessHeap(), 0, unix_path);
  return rc == 0 && st[0] == target.device && st[1] == target.inode;
}

// The game's process id, or 0 when no process of the prefix runs the file.
DWORD find_game(UnixNameOf unix_name_of, const Target& target) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return 0;
  DWORD found = 0;
  ULONGLONG newest = 0;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId())
      continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process)
      continue;
    FILETIME created, exited, kernel, user;
    if (same_file(unix_name_of, process, target) &&
        GetProcessTimes(process, &created, &exited, &kernel, &user)) {
      const ULONGLONG at = (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
      if (found == 0 || at >= newest) {
        found = entry.th32ProcessID;
        newest = at;
      }
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

// ---- The upstream leg. ----

// A socket connected to the launcher, or -1.
long long connect_upstream(const Target& target) {
  struct {
    uint16_t family;
    char path[108];
  } address = {1 /* AF_UNIX */, {}};
  if (target.socket_path.size() >= sizeof address.path)
    return -1;
  std::memcpy(address.path, target.socket_path.data(), target.socket_path.size());
  const long long fd =
      linux_call_retrying(kSysSocket, 1 /* AF_UNIX */, 1 | 02000000 /* STREAM, CLOEXEC */, 0);
  if (fd < 0)
    return -1;
  long long rc = linux_call(kSysConnect, fd, address_of(&address), sizeof address);
  while (rc == -kEintr) {
    rc = linux_call(kSysConnect, fd, address_of(&address), sizeof address);
    if (rc == -kEisconn)
      rc = 0;
  }
  struct {
    int32_t pid;
    uint32_t uid;
    uint32_t gid;
  } peer = {};
  uint32_t length = sizeof peer;
  if (rc == 0)
    rc = linux_call_retrying(kSysGetsockopt, fd, 1 /* SOL_SOCKET */, 17 /* SO_PEERCRED */,
                             address_of(&peer), address_of(&length));
  if (rc != 0 || length != sizeof peer || peer.pid != linux_call(kSysGetppid) ||
      peer.uid != static_cast<uint32_t>(linux_call(kSysGetuid))) {
    linux_call(kSysClose, fd);
    return -1;
  }
  return fd;
}

// ---- Copying. ----

constexpr DWORD kBufferSize = 65536;

struct Connection {
  HANDLE pipe;
  long long socket;
  HANDLE upstream_ended;  // manual reset: set once the launcher's leg has ended
};

// Socket to pipe, until the launcher ends its leg; then the pipe leg is ended too.
DWORD WINAPI socket_to_pipe(void* arg) {
  Connection& c = *static_cast<Connection*>(arg);
  std::vector<char> buffer(kBufferSize);
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (;;) {
    const long long n =
        linux_call_retrying(kSysRead, c.socket, address_of(buffer.data()), kBufferSize);
    if (n <= 0)
      break;
    DWORD done = 0;
    bool ok = true;
    for (DWORD at = 0; ok && at < static_cast<DWORD>(n); at += done) {
      ResetEvent(overlapped.hEvent);
      done = 0;
      if (!WriteFile(c.pipe, buffer.data() + at, static_cast<DWORD>(n) - at, nullptr,
                     &overlapped) &&
          GetLastError() != ERROR_IO_PENDING)
        ok = false;
      else if (!GetOverlappedResult(c.pipe, &overlapped, &done, TRUE))
        ok = false;
    }
    if (!ok)
      break;
  }
  CloseHandle(overlapped.hEvent);
  SetEvent(c.upstream_ended);  // ends the other direction's read, whenever it starts
  return 0;
}

// Pipe to socket, until the game closes its end or the other direction ended.
void pipe_to_socket(Connection& c) {
  std::vector<char> buffer(kBufferSize);
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (;;) {
    ResetEvent(overlapped.hEvent);
    DWORD n = 0;
    if (!ReadFile(c.pipe, buffer.data(), kBufferSize, nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING)
      break;
    const HANDLE waits[] = {overlapped.hEvent, c.upstream_ended};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(c.pipe, &overlapped);
      GetOverlappedResult(c.pipe, &overlapped, &n, TRUE);
      break;
    }
    if (!GetOverlappedResult(c.pipe, &overlapped, &n, FALSE) || n == 0)
      break;
    bool ok = true;
    for (DWORD at = 0; ok && at < n;) {
      const long long sent =
          linux_call_retrying(kSysSendto, c.socket, address_of(buffer.data() + at), n - at,
                              0x4000 /* MSG_NOSIGNAL */, 0, 0);
      if (sent <= 0)
        ok = false;
      else
        at += static_cast<DWORD>(sent);
    }
    if (!ok)
      break;
  }
  CloseHandle(overlapped.hEvent);
  linux_call(kSysShutdown, c.socket, 2 /* SHUT_RDWR */);  // ends the other direction's read
}

// Waits for a client on `pipe`: true when one connected.
bool wait_for_client(HANDLE pipe) {
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool connected = false;
  if (ConnectNamedPipe(pipe, &overlapped)) {
    connected = true;
  } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
    connected = true;
  } else if (GetLastError() == ERROR_IO_PENDING) {
    DWORD ignored = 0;
    connected = GetOverlappedResult(pipe, &overlapped, &ignored, TRUE) != FALSE;
  }
  CloseHandle(overlapped.hEvent);
  return connected;
}

void serve(DWORD game, const Target& target) {
  const std::string name = pipe_prefix() + std::to_string(game);
  const std::wstring wide(name.begin(), name.end());  // the prefix is ASCII
  for (;;) {
    HANDLE pipe =
        CreateNamedPipeW(wide.c_str(), 0x40080003, 8, 255, kBufferSize, kBufferSize, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      Sleep(1000);
      continue;
    }
    ULONG client = 0;
    if (wait_for_client(pipe) && GetNamedPipeClientProcessId(pipe, &client) && client == game) {
      Connection connection{pipe, connect_upstream(target),
                            CreateEventW(nullptr, TRUE, FALSE, nullptr)};
      if (connection.socket >= 0 && connection.upstream_ended) {
        HANDLE other = CreateThread(nullptr, 0, socket_to_pipe, &connection, 0, nullptr);
        if (other) {
          pipe_to_socket(connection);
          WaitForSingleObject(other, INFINITE);
          CloseHandle(other);
        }
      }
      if (connection.socket >= 0)
        linux_call(kSysClose, connection.socket);
      if (connection.upstream_ended)
        CloseHandle(connection.upstream_ended);
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  Target target;
  uint64_t game_unix_pid = 0;
  if (!argv || argc != 5 || !decimal_of(argv[1], game_unix_pid) ||
      !decimal_of(argv[2], target.device) || !decimal_of(argv[3], target.inode))
    return 2;
  target.socket_path = utf8_of(argv[4]) + "/" + pipe_prefix() + std::to_string(game_unix_pid);
  LocalFree(argv);

  HANDLE life_line = CreateThread(nullptr, 0, watch_life_line, nullptr, 0, nullptr);
  if (!life_line)
    return 3;
  const auto unix_name_of = reinterpret_cast<UnixNameOf>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unix_name_of)
    return 4;  // not Wine: a Windows game has no need of the relay
  DWORD game = 0;
  while ((game = find_game(unix_name_of, target)) == 0)
    Sleep(50);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, game);
  if (!process || !CreateThread(nullptr, 0, watch_game, process, 0, nullptr))
    return 5;
  serve(game, target);
  return 0;
}
