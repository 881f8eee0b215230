// One launcher a user: the first start becomes the primary instance; a later start hands its
// command line to it and ends. The primary holds an exclusive lock (flock) on
// "{identifier}.lock" for its whole life and listens on the Unix socket "{identifier}.sock" beside
// it, in the user's runtime directory. The kernel drops the lock when the primary ends, however
// it ends, so a start that gets the lock knows any socket file left there is stale and replaces
// it; a start that does not get it connects and hands over. The wire format is in
// docs/single-instance.md.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/instance_message.h"

namespace qz::platform {

struct InstanceOptions {
  // The application's bundle identifier; it names the socket and the lock file.
  std::string identifier;
  // Where they lie: user_runtime_dir() when empty. A given directory must pass
  // check_private_dir.
  std::filesystem::path dir{};
  // How long a second start tries to reach the primary and waits for its answer.
  std::chrono::milliseconds answer_timeout{5000};
  // How long the primary gives one peer to send its whole message.
  std::chrono::milliseconds receive_timeout{1000};
};

// The running launcher's side. Owned by one thread (the one that claimed it); its serving
// thread only calls the handler. `set_handler` may be called from any thread.
class PrimaryInstance {
 public:
  // Called with each second start's message, one at a time: on the serving thread, or for the
  // kept ones on the thread that sets it. It should
  // only post the work elsewhere (the second start and the other peers wait for it to return)
  // and must not throw.
  using Handler = std::function<void(SecondStart)>;

  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;
  // Stops serving, removes the socket and releases the lock.
  ~PrimaryInstance();

  // Starts the serving thread; call it once, right after the claim, so that a second start is
  // answered however long this process then takes to load its toolkit. Until `set_handler`, the
  // messages are kept, in the order they came.
  // The thread serves up to 256 peers side by side, each given the receive time-out (1 s) to
  // send its whole message.
  // A connection beyond them takes the place of the peer that has waited longest, so a new
  // second start (which sends its whole message as it connects) is always served, however many
  // peers stall.
  // A message is taken only from a peer running as this user, within the size cap and
  // well-formed; any other is dropped without an answer and serving goes on.
  void serve();
  // Sets the handler, once: it gets the kept messages first, in order, then each new one.
  void set_handler(Handler handler);

 private:
  friend Result<std::unique_ptr<PrimaryInstance>> claim_single_instance(const InstanceOptions&,
                                                                        const SecondStart&);
  PrimaryInstance(int lock_fd,
                  int listen_fd,
                  int wake_fd,
                  std::filesystem::path socket_path,
                  std::chrono::milliseconds receive_timeout);
  struct Peer;  // one connection being served
  void serve_loop();
  // Reads what `peer` has sent. Gives the message once it is whole; nothing while more is to
  // come; an error when the peer must be dropped (closed, malformed, over the cap).
  static Result<std::optional<SecondStart>> read_peer(Peer& peer);
  // Reads what `peer` has sent and, once its message is whole, delivers it and answers. True
  // when the peer is done with (served, or dropped for closing or a bad message).
  bool serve_peer(Peer& peer);
  // Hands `start` to the handler, or keeps it until there is one.
  void deliver(SecondStart start);

  int lock_fd_;
  int listen_fd_;
  int wake_fd_;
  dev_t socket_dev_ = 0;
  ino_t socket_ino_ = 0;
  std::filesystem::path socket_path_;
  std::chrono::milliseconds receive_timeout_;
  std::mutex mutex_;
  Handler handler_;                  // guarded by mutex_
  std::vector<SecondStart> kept_{};  // guarded by mutex_: what came before the handler
  std::thread thread_;
};

// Decides this start's role. Gives the primary instance when no launcher of this user runs;
// otherwise hands `self` (this start's command line and directory) to the running one and,
// once it has answered, gives nullptr: the caller then exits with status 0, having opened
// nothing. Fails when the runtime directory is unsafe, a file other than a socket is in the
// socket's place, or the running launcher cannot be reached or does not answer in time.
Result<std::unique_ptr<PrimaryInstance>> claim_single_instance(const InstanceOptions& options,
                                                               const SecondStart& self);

// This process's command line and working directory, as a second start hands them over.
SecondStart current_start(int argc, char** argv);

}  // namespace qz::platform
