// Linux's own system calls (x86-64) for Windows programs run through Wine, which lets them through
// as they are: how a Windows program reaches a Unix socket, which Winsock refuses under Wine.
// Arguments are long long: Windows' long is 32 bits. A call answers what the kernel answers: the
// result, or minus the errno value.
#pragma once

#include <cstdint>

namespace qz_linux {

constexpr long long kSysRead = 0;
constexpr long long kSysClose = 3;
constexpr long long kSysStat = 4;
constexpr long long kSysPoll = 7;
constexpr long long kSysSocket = 41;
constexpr long long kSysConnect = 42;
constexpr long long kSysSendto = 44;
constexpr long long kSysShutdown = 48;
constexpr long long kSysGetsockopt = 55;
constexpr long long kSysGetuid = 102;
constexpr long long kSysGetppid = 110;
constexpr long long kEintr = 4;
constexpr long long kEisconn = 106;

inline long long linux_call(long long number,
                            long long a = 0,
                            long long b = 0,
                            long long c = 0,
                            long long d = 0,
                            long long e = 0,
                            long long f = 0) {
  long long result;
  register long long r10 asm("r10") = d;
  register long long r8 asm("r8") = e;
  register long long r9 asm("r9") = f;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return result;
}

// The call again while a signal interrupts it.
template <class... Args>
long long linux_call_retrying(long long number, Args... args) {
  long long result;
  do {
    result = linux_call(number, static_cast<long long>(args)...);
  } while (result == -kEintr);
  return result;
}

inline long long address_of(const void* p) {
  return static_cast<long long>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace qz_linux
