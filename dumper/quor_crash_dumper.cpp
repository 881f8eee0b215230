// quor-crash-dumper.exe: under Wine, the local dumps of the system's error reporting. Nothing in
// Wine acts on the "LocalDumps" values that the crash-reporting switch writes, so the switch also
// registers this program as the prefix's crash debugger (the "AeDebug" key's "Debugger", with
// "Auto" "1"). Wine starts it for every unhandled crash in the prefix, with the value's two %ld
// filled in:
//
//   quor-crash-dumper.exe -p <crashing process id> -e <event handle> [-- <previous debugger>]
//
// The previous debugger is the "Debugger" value that was registered before ours, its '%' doubled
// so that Wine's formatting gives it back unchanged.
//
// - A crash of the game ("quor.dat", as the image's file name, in any case) with the key
//   "HKLM\SOFTWARE\Microsoft\Windows\Windows Error Reporting\LocalDumps\quor.dat" present: the
//   program attaches as a debugger and signals the event, so the crashing process hands its
//   exception on; on that last-chance exception it writes "quor.dat.<pid>.dmp" into DumpFolder
//   (environment variables expanded; default %LOCALAPPDATA%\CrashDumps) with dbghelp, of the
//   kind DumpType says (0: CustomDumpFlags, 1 or absent: a mini dump, 2: a full dump), first as
//   "<name>.tmp" renamed into place once complete. Before that it removes the oldest of the
//   folder's dumps of the game until fewer than DumpCount (default 10) remain. Then it ends the
//   crashed process with the exception's code.
// - Any other crash: the previous debugger is started with the process id and the event, and this
//   program ends once it has signalled the event or ended; without one it ends at once (the
//   crashing process then ends too).
// Every wait is bounded. Nothing is logged; the exit status says what happened (0 written,
// 1 handed on or nothing to do, 2 bad arguments, 3 the dump failed).
//
// Built with mingw-w64 (static, Win32 threads) for x86-64.
#include <windows.h>
// After windows.h, which they need.
#include <dbghelp.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kGameImage[] = L"quor.dat";
constexpr wchar_t kLocalDumpsKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\quor.dat";
// How long the crashed process may take to reach us once attached, and a handed-on debugger to
// take the crash over.
constexpr DWORD kEventWaitMs = 60'000;
constexpr DWORD kHandOnWaitMs = 300'000;

enum Exit { kWritten = 0, kHandedOn = 1, kBadArguments = 2, kDumpFailed = 3 };

struct Arguments {
  DWORD pid = 0;
  HANDLE event = nullptr;
  std::wstring previous;  // the previous debugger's format, empty when none
};

bool parse_number(const wchar_t* text, unsigned long long& out) {
  if (text == nullptr || *text == 0)
    return false;
  wchar_t* end = nullptr;
  out = wcstoull(text, &end, 10);
  return end != nullptr && *end == 0;
}

// The arguments, and the raw text after the first " -- " that follows the program's name as the
// previous debugger.
bool parse_arguments(Arguments& out) {
  std::wstring whole = GetCommandLineW();
  size_t program_end = 0;
  if (!whole.empty() && whole[0] == L'"') {
    program_end = whole.find(L'"', 1);
    if (program_end == std::wstring::npos)
      return false;
  }
  const size_t split = whole.find(L" -- ", program_end);
  if (split != std::wstring::npos) {
    out.previous = whole.substr(split + 4);
    whole.resize(split);
  }
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(whole.c_str(), &argc);
  if (argv == nullptr)
    return false;
  bool ok = argc == 5 && wcscmp(argv[1], L"-p") == 0 && wcscmp(argv[3], L"-e") == 0;
  unsigned long long pid = 0, event = 0;
  ok = ok && parse_number(argv[2], pid) && parse_number(argv[4], event) && pid != 0 &&
       pid <= 0xFFFFFFFFull;
  LocalFree(argv);
  out.pid = static_cast<DWORD>(pid);
  out.event = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(event));
  return ok;
}

// The file name of the process's image, or empty.
std::wstring image_name(HANDLE process) {
  std::vector<wchar_t> path(32768);
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size))
    return {};
  std::wstring full(path.data(), size);
  const size_t slash = full.find_last_of(L"\\/");
  return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

// ---- The game's "LocalDumps" values. ----

struct LocalDumps {
  std::wstring folder;
  DWORD count = 10;
  DWORD type = 1;
  DWORD custom_flags = 0;
};

bool read_dword(HKEY key, const wchar_t* name, DWORD& out) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD)
    return false;
  out = value;
  return true;
}

std::wstring expanded(const std::wstring& text) {
  DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (size == 0)
    return text;
  std::vector<wchar_t> out(size);
  if (ExpandEnvironmentStringsW(text.c_str(), out.data(), size) == 0)
    return text;
  return out.data();
}

// The values under the game's key; false when the key is missing.
bool read_local_dumps(LocalDumps& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocalDumpsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  out.folder = L"%LOCALAPPDATA%\\CrashDumps";
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, L"DumpFolder", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(wchar_t)) {
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, 0);
    if (RegQueryValueExW(key, L"DumpFolder", nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &size) == ERROR_SUCCESS)
      out.folder = text.data();
  }
  out.folder = expanded(out.folder);
  read_dword(key, L"DumpCount", out.count);
  read_dword(key, L"DumpType", out.type);
  read_dword(key, L"CustomDumpFlags", out.custom_flags);
  RegCloseKey(key);
  return true;
}

MINIDUMP_TYPE dump_kind(const LocalDumps& values) {
  switch (values.type) {
    case 0:
      return static_cast<MINIDUMP_TYPE>(values.custom_flags);
    case 2:
      return MiniDumpWithFullMemory;
    default:
      return MiniDumpNormal;
  }
}

// Removes the oldest of the folder's game dumps until fewer than `count` remain.
void make_room(const std::wstring& folder, DWORD count) {
  struct Dump {
    ULONGLONG written;
    std::wstring name;
  };
  std::vector<Dump> dumps;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\quor.dat.*.dmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    dumps.push_back({(static_cast<ULONGLONG>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                         found.ftLastWriteTime.dwLowDateTime,
                     found.cFileName});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(dumps.begin(), dumps.end(), [](const Dump& a, const Dump& b) {
    return a.written != b.written ? a.written < b.written : a.name < b.name;
  });
  const size_t keep = count == 0 ? 0 : count - 1;
  for (size_t i = 0; i + keep < dumps.size(); ++i)
    DeleteFileW((folder + L"\\" + dumps[i].name).c_str());
}

// Writes the dump of the crash `crash` (a last-chance exception event) of `process`.
bool write_dump(HANDLE process, DWORD pid, const DEBUG_EVENT& crash, const LocalDumps& values) {
  HANDLE thread = OpenThread(THREAD_ALL_ACCESS, FALSE, crash.dwThreadId);
  if (thread == nullptr)
    return false;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_ALL;
  const bool have_context = GetThreadContext(thread, &context);
  CloseHandle(thread);
  if (!have_context)
    return false;
  EXCEPTION_RECORD record = crash.u.Exception.ExceptionRecord;
  EXCEPTION_POINTERS pointers = {&record, &context};
  // The pointers are ours, not the crashed process's.
  MINIDUMP_EXCEPTION_INFORMATION exception = {crash.dwThreadId, &pointers, FALSE};

  CreateDirectoryW(values.folder.c_str(), nullptr);
  make_room(values.folder, values.count);
  const std::wstring name = values.folder + L"\\quor.dat." + std::to_wstring(pid) + L".dmp";
  const std::wstring temporary = name + L".tmp";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  const bool written =
      MiniDumpWriteDump(process, pid, file, dump_kind(values), &exception, nullptr, nullptr);
  CloseHandle(file);
  if (!written || !MoveFileExW(temporary.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

// Attaches to the game, lets its crash come to us and writes its dump.
Exit dump_game(const Arguments& args, HANDLE process, const LocalDumps& values) {
  if (!DebugActiveProcess(args.pid))
    return kDumpFailed;
  DebugSetProcessKillOnExit(TRUE);
  // Attached: the crashing process may go on and hand us its exception.
  SetEvent(args.event);
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, kEventWaitMs))
      return kDumpFailed;  // ending the debugger ends the process
    DWORD answer = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr)
          CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr)
          CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        return kDumpFailed;
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
        if (event.u.Exception.dwFirstChance) {
          // The break-in of the attach goes on; any other first chance goes back to the
          // process's own handlers.
          if (record.ExceptionCode != EXCEPTION_BREAKPOINT)
            answer = DBG_EXCEPTION_NOT_HANDLED;
          break;
        }
        const bool written = write_dump(process, args.pid, event, values);
        TerminateProcess(process, record.ExceptionCode);
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        return written ? kWritten : kDumpFailed;
      }
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
  }
}

// The previous debugger's command line: each "%ld" in turn takes the process id, then the event
// handle; "%%" is one '%'; any other text stays.
std::wstring hand_on_command(const std::wstring& format, DWORD pid, HANDLE event) {
  const std::wstring numbers[2] = {
      std::to_wstring(pid), std::to_wstring(static_cast<long>(reinterpret_cast<intptr_t>(event)))};
  std::wstring out;
  int used = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format.compare(i, 3, L"%ld") == 0 && used < 2) {
      out += numbers[used++];
      i += 2;
    } else if (format.compare(i, 2, L"%%") == 0) {
      out += L'%';
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

Exit hand_on(const Arguments& args) {
  if (args.previous.empty())
    return kHandedOn;
  std::wstring command = hand_on_command(args.previous, args.pid, args.event);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // The event is inherited, as it was by us.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &started))
    return kHandedOn;
  CloseHandle(started.hThread);
  HANDLE waits[2] = {args.event, started.hProcess};
  WaitForMultipleObjects(2, waits, FALSE, kHandOnWaitMs);
  CloseHandle(started.hProcess);
  return kHandedOn;
}

}  // namespace

int main() {
  Arguments args;
  if (!parse_arguments(args))
    return kBadArguments;
  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, args.pid);
  LocalDumps values;
  if (process != nullptr && _wcsicmp(image_name(process).c_str(), kGameImage) == 0 &&
      read_local_dumps(values)) {
    const Exit written = dump_game(args, process, values);
    CloseHandle(process);
    return written;
  }
  if (process != nullptr)
    CloseHandle(process);
  return hand_on(args);
}
