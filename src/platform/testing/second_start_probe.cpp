// A stand-in for a start of the launcher, for the tests.
//
//   qz_second_start_probe [ARG...]
//     Claims the single instance "com.quor.probe" (or $QZ_PROBE_IDENTIFIER) in the user's
//     runtime directory with its own command line. Exits 0 once the running instance took it,
//     1 on failure (the text on standard error), 3 when it became the primary itself.
//   qz_second_start_probe --claim-and-die
//     Becomes the primary and is then killed by SIGKILL, leaving its socket file behind.
//   qz_second_start_probe --raw SOCKET [ARG...]
//     Sends a well-formed message with ARG... straight to SOCKET, with none of a second start's
//     own checks, as a foreign peer would. Exits 0 when answered, 4 when the peer closed without
//     answering, 1 when it could not connect.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/single_instance.h"

namespace {

using qz::platform::SecondStart;

int raw_send(const char* path, SecondStart start) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    return 1;
  }
  // A peer that hangs up early may cut the sending short: that is a refusal too.
  std::string message = *qz::platform::encode_second_start(start);
  char answer;
  if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(message.size()))
    return 4;
  return ::recv(fd, &answer, 1, 0) == 1 ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--raw") == 0)
    return raw_send(argv[2], {.args = {argv + 3, argv + argc}, .cwd = "/"});

  const char* id = ::getenv("QZ_PROBE_IDENTIFIER");
  qz::platform::InstanceOptions options{.identifier = id != nullptr ? id : "com.quor.probe"};
  auto claim =
      qz::platform::claim_single_instance(options, qz::platform::current_start(argc, argv));
  if (!claim) {
    std::fprintf(stderr, "%s\n", claim.error().c_str());
    return 1;
  }
  if (*claim == nullptr)
    return 0;
  if (argc == 2 && std::strcmp(argv[1], "--claim-and-die") == 0)
    ::raise(SIGKILL);
  return 3;
}
