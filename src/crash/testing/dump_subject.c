/* For tests: a Windows program whose minidumps the crash tests take under Wine.
 *
 *   dump_subject wait
 *     prints "<process id> <thread id>" and waits until its standard input ends.
 *   dump_subject crash <dump file> <key: 64 hex digits> <user name>
 *     prints "<process id> <thread id>", puts on its stack a crash-info block scrambled with the
 *     key and the text "C:\users\<user name>\AppData\Local\Quor\quor.dat", then writes through a
 *     null pointer; its unhandled-exception filter writes the dump file with dbghelp and ends the
 *     program with status 3 (4 when the dump could not be written).
 *   dump_subject fault <key: 64 hex digits> <user name>
 *     the same crash, left to the system: no filter of its own. */
#include <windows.h>
#include <dbghelp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* g_dump_file;

static LONG WINAPI write_dump(EXCEPTION_POINTERS* info) {
  HANDLE file = CreateFileA(g_dump_file, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  MINIDUMP_EXCEPTION_INFORMATION exception = {GetCurrentThreadId(), info, FALSE};
  BOOL written = file != INVALID_HANDLE_VALUE &&
                 MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                   MiniDumpNormal, &exception, NULL, NULL);
  if (file != INVALID_HANDLE_VALUE)
    CloseHandle(file);
  fflush(stdout);
  ExitProcess(written ? 3 : 4);
  return EXCEPTION_EXECUTE_HANDLER;
}

static void put_text(unsigned char* block, int offset, int size, const char* text) {
  strncpy((char*)block + offset, text, (size_t)size);
}

/* Keeps the stack of its caller alive and crashes. */
static __attribute__((noinline)) void crash(volatile unsigned char* block, volatile char* path) {
  volatile int* nothing = NULL;
  *nothing = block[0] + path[0];
}

int main(int argc, char** argv) {
  printf("%lu %lu\n", GetCurrentProcessId(), GetCurrentThreadId());
  fflush(stdout);
  if (argc == 2 && strcmp(argv[1], "wait") == 0) {
    char line[64];
    while (fgets(line, sizeof line, stdin) != NULL) {
    }
    return 0;
  }
  const int own_filter = argc == 5 && strcmp(argv[1], "crash") == 0;
  const int fault = argc == 4 && strcmp(argv[1], "fault") == 0;
  if (!own_filter && !fault)
    return 2;
  const char* key_hex = argv[argc - 2];
  const char* user = argv[argc - 1];
  if (strlen(key_hex) != 64)
    return 2;
  g_dump_file = own_filter ? argv[2] : NULL;
  unsigned char key[32];
  for (int i = 0; i < 32; ++i) {
    char digits[3] = {key_hex[2 * i], key_hex[2 * i + 1], 0};
    key[i] = (unsigned char)strtoul(digits, NULL, 16);
  }
  unsigned char block[716];
  memset(block, 0, sizeof block);
  memcpy(block, "QUOR_CRASH_INFO1", 16);
  const unsigned int version = 1, bound = 716, flags = 5, hooks = 0x2A;
  const unsigned long long launch = 1700000000ULL;
  memcpy(block + 16, &version, 4);
  memcpy(block + 20, &bound, 4);
  memcpy(block + 24, &flags, 4);
  put_text(block, 32, 32, "1.4.2");
  put_text(block, 64, 48, "0123abcd");
  put_text(block, 112, 48, "build-62");
  put_text(block, 160, 48, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  put_text(block, 208, 48, "a9993e364706816aba3e25717850c26c9cd0d89d");
  memcpy(block + 256, &launch, 8);
  char path[128];
  snprintf(path, sizeof path, "C:\\users\\%s\\AppData\\Local\\Quor\\quor.dat", user);
  put_text(block, 264, 160, path);
  put_text(block, 424, 160, "assertion failed: slot < 52");
  memcpy(block + 584, &hooks, 4);
  put_text(block, 588, 128, "extra");
  for (int i = 16; i < 716; ++i)
    block[i] ^= key[(i - 16) % 32];
  if (own_filter)
    SetUnhandledExceptionFilter(write_dump);
  crash(block, path);
  return 1;
}
