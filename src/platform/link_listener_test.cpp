/*
 * Binds real listeners in temporary folders and connects to them from this process or, as root,
 * from a forked child of another user. The tests cover what may stand at the path before the bind,
 * who counts as an allowed peer, and which file is removed at the end. The helpers make plain
 * sockets without LinkListener, so they can play the stale, live or replacing socket of another
 * program.
 */
#include "platform/link_listener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "testing/temp_dir.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

// The backslashes are ordinary characters in a Linux file name; with no slash in it, the whole
// pipe name is one file in the folder.
constexpr std::string_view kName = "\\\\.\\pipe\\quor-zunt-lnk-4242";

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // There is no length check: the path must be shorter than sun_path, whose zeroed rest ends the
  // string.
  std::memcpy(address.sun_path, path.c_str(), path.string().size());
  return address;
}

// A socket of this process bound at `path`, listening or not.
UniqueFd bound_socket(const fs::path& path, bool listening) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = address_of(path);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd.get(), 4), 0);
  }
  return fd;
}

// A failed connect gives an invalid descriptor and no test failure, so the callers decide what it
// means.
UniqueFd connect_to(const fs::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = address_of(path);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return UniqueFd();
  return fd;
}

// A private folder as the runtime folder is: this user's, nobody else may write.
struct Folder {
  // Sets mode 0700. The member `dir` is built before this body runs, although it is declared
  // below.
  Folder() { fs::permissions(dir.path(), fs::perms::owner_all); }
  TempDir dir;
  fs::path socket() const { return dir / std::string(kName); }
};

TEST(LinkListener, BindsInThePrivateFolderAcceptsAndRemovesItsFileWhenItGoes) {
  Folder folder;
  {
    Result<LinkListener> listener = LinkListener::bind(folder.dir.path(), kName);
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_EQ(listener->path(), folder.socket());
    EXPECT_FALSE(listener->accept()) << "nobody waits";
    // connect returns once the connection is in the backlog, so one thread can play both ends.
    UniqueFd client = connect_to(folder.socket());
    ASSERT_TRUE(client.valid());
    pollfd ready{.fd = listener->fd(), .events = POLLIN, .revents = 0};
    ASSERT_EQ(::poll(&ready, 1, -1), 1);
    std::optional<UniqueFd> peer = listener->accept();
    ASSERT_TRUE(peer);
    const std::optional<PeerCredentials> who = peer_credentials(peer->get());
    ASSERT_TRUE(who);
    EXPECT_EQ(who->pid, ::getpid());
    EXPECT_EQ(who->uid, ::geteuid());
    const pid_t us[] = {::getpid()};
    // Neither entry is this process, so the same peer with the right user is refused on its
    // process id alone.
    const pid_t others[] = {::getpid() + 1, 1};
    EXPECT_TRUE(peer_is_one_of(peer->get(), us));
    EXPECT_FALSE(peer_is_one_of(peer->get(), others));
    EXPECT_TRUE(::fcntl(peer->get(), F_GETFD) & FD_CLOEXEC);
  }
  // symlink_status does not follow links, so this holds only if nothing at all is left at the
  // path.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder.socket())));
}

TEST(LinkListener, AStaleSocketOfOursIsRemovedAndTheNameBound) {
  Folder folder;
  bound_socket(folder.socket(), true);  // closed at once: its file stays, nobody listens
  ASSERT_TRUE(fs::is_socket(fs::symlink_status(folder.socket())));
  Result<LinkListener> listener = LinkListener::bind(folder.dir.path(), kName);
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_TRUE(connect_to(folder.socket()).valid());
}

TEST(LinkListener, AnythingElseInThePlaceFailsTheStartAndStaysAsItWas) {
  struct Case {
    const char* what;
    // `make` puts the obstacle at the path; a socket that must stay open during the bind goes into
    // the vector.
    std::function<void(const fs::path&, std::vector<UniqueFd>&)> make;
    const char* why;
  };
  const Case cases[] = {
      {"regular file", [](const fs::path& path, auto&) { std::ofstream(path) << "x"; },
       "a file that is not a socket is in the way"},
      {"link to a stale socket",
       [](const fs::path& path, auto&) {
         // The returned socket is closed at once, so the target is a stale socket of ours, which
         // bind would remove if it stood at the path itself. The refusal shows that the link is
         // judged and not its target.
         bound_socket(path.string() + ".real", false);
         fs::create_symlink(path.string() + ".real", path);
       },
       "a symbolic link is in the way"},
      {"dangling link",
       [](const fs::path& path, auto&) { fs::create_symlink("/nonexistent/x", path); },
       "a symbolic link is in the way"},
      {"folder", [](const fs::path& path, auto&) { fs::create_directory(path); },
       "a file that is not a socket is in the way"},
      {"live listener of another program",
       [](const fs::path& path, auto& keep) { keep.push_back(bound_socket(path, true)); },
       "another program listens there"},
  };
  for (const Case& c : cases) {
    Folder folder;
    std::vector<UniqueFd> keep;
    c.make(folder.socket(), keep);
    // Compared with the type after the failed bind, to show that the obstacle was neither removed
    // nor replaced.
    const auto before = fs::symlink_status(folder.socket()).type();
    Result<LinkListener> listener = LinkListener::bind(folder.dir.path(), kName);
    ASSERT_FALSE(listener) << c.what;
    EXPECT_EQ(listener.error(),
              "cannot serve the game link at " + folder.socket().string() + ": " + c.why)
        << c.what;
    EXPECT_EQ(fs::symlink_status(folder.socket()).type(), before) << c.what;
  }
}

TEST(LinkListener, AFolderOthersMayWriteToIsRefused) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  Result<LinkListener> listener = LinkListener::bind(dir.path(), kName);
  ASSERT_FALSE(listener);
  // Only the start is compared, as the text goes on after this with details from the folder check.
  EXPECT_TRUE(listener.error().starts_with("cannot serve the game link at " +
                                           (dir / std::string(kName)).string() +
                                           ": unsafe runtime directory"))
      << listener.error();
}

TEST(LinkListener, TheFileOfAnotherListenerThatTookThePlaceIsLeftWhenTheFirstGoes) {
  Folder folder;
  // Declared outside the block so that it still listens after the first listener has gone.
  UniqueFd second;
  {
    Result<LinkListener> listener = LinkListener::bind(folder.dir.path(), kName);
    ASSERT_TRUE(listener) << listener.error();
    // The path is freed while the listener lives, so the next socket gets a file of its own there,
    // with another inode.
    fs::remove(folder.socket());
    second = bound_socket(folder.socket(), true);
  }
  EXPECT_TRUE(connect_to(folder.socket()).valid());
}

// As root: a process of another user (nobody) is not let in, though its process id is allowed.
TEST(LinkListener, APeerOfAnotherUserIsNotLetIn) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to run a child as another user";
  Folder folder;
  // Mode 0701 lets the other user pass through the folder but not write to it, so bind still
  // accepts it. The chmod after the bind adds the write permission on the socket that connect
  // needs.
  fs::permissions(folder.dir.path(), fs::perms::owner_all | fs::perms::others_exec);
  Result<LinkListener> listener = LinkListener::bind(folder.dir.path(), kName);
  ASSERT_TRUE(listener) << listener.error();
  ::chmod(folder.socket().c_str(), 0777);
  // The child reports through this pipe whether it could connect, so the parent does not accept
  // too early.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = 1;
    // The group goes first: once the user is no longer root, setgid would be refused.
    const bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0;
    UniqueFd fd = ok ? connect_to(folder.socket()) : UniqueFd();
    byte = fd.valid() ? 1 : 0;
    (void)!::write(ready[1], &byte, 1);
    for (;;)
      ::pause();  // connected until the parent kills it
  }
  ::close(ready[1]);
  char connected = 0;
  // The parent has closed its own write end, so a child that died early gives end of file here and
  // not an endless wait.
  ASSERT_EQ(::read(ready[0], &connected, 1), 1);
  ASSERT_EQ(connected, 1) << "the child could not connect";
  pollfd waiting{.fd = listener->fd(), .events = POLLIN, .revents = 0};
  ASSERT_EQ(::poll(&waiting, 1, -1), 1);
  std::optional<UniqueFd> peer = listener->accept();
  ASSERT_TRUE(peer);
  const std::optional<PeerCredentials> who = peer_credentials(peer->get());
  ASSERT_TRUE(who);
  EXPECT_EQ(who->pid, child);
  EXPECT_EQ(who->uid, 65534u);
  // The process id is on the list, so only the user can be the reason for the refusal.
  const pid_t allowed[] = {child};
  EXPECT_FALSE(peer_is_one_of(peer->get(), allowed));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
}

}  // namespace
}  // namespace qz::platform
