#include "testing/fake_discord.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qz::test {

namespace {

uint32_t le32(const char* at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(at[i]);
  return value;
}

void send_all(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0)
      return;  // the client has gone; what it missed does not matter here
    at += static_cast<size_t>(n);
  }
}

const nlohmann::ordered_json kReady = {
    {"cmd", "DISPATCH"},
    {"data",
     {{"v", 1},
      {"config",
       {{"cdn_host", "cdn.discordapp.com"},
        {"api_endpoint", "//discord.com/api"},
        {"environment", "production"}}},
      {"user",
       {{"id", "100000000000000001"},
        {"username", "fake"},
        {"discriminator", "0"},
        {"global_name", "Fake"},
        {"avatar", nullptr},
        {"bot", false},
        {"flags", 0},
        {"premium_type", 0}}}}},
    {"evt", "READY"},
    {"nonce", nullptr},
};

}  // namespace

std::string discord_frame(uint32_t opcode, const std::string& payload) {
  std::string out(8, '\0');
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<char>(opcode >> (8 * i));
    out[4 + i] = static_cast<char>(static_cast<uint32_t>(payload.size()) >> (8 * i));
  }
  return out + payload;
}

struct FakeDiscord::Connection {
  int number = 0;
  UniqueFd fd;
  std::string pending;
  bool reading = true;
};

FakeDiscord::FakeDiscord(const std::filesystem::path& dir, int index, Handshake handshake)
    : handshake_(handshake), path_(dir / ("discord-ipc-" + std::to_string(index))) {
  listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path_.string();
  if (!listener_.valid() || text.size() >= sizeof(address.sun_path))
    throw std::runtime_error("fake Discord: no socket for " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_.get(), 16) != 0)
    throw std::runtime_error("fake Discord: cannot listen at " + text + ": " +
                             std::strerror(errno));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    throw std::runtime_error("fake Discord: no pipe");
  wake_read_ = UniqueFd(pipe_fds[0]);
  wake_write_ = UniqueFd(pipe_fds[1]);
  thread_ = std::thread([this] { serve(); });
}

FakeDiscord::~FakeDiscord() {
  const char stop = 's';
  (void)!::write(wake_write_.get(), &stop, 1);
  thread_.join();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void FakeDiscord::serve() {
  std::list<Connection> connections;
  for (;;) {
    std::vector<pollfd> items = {{wake_read_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    std::vector<Connection*> polled;
    for (Connection& connection : connections) {
      if (connection.reading && connection.fd.valid()) {
        items.push_back({connection.fd.get(), POLLIN, 0});
        polled.push_back(&connection);
      }
    }
    if (::poll(items.data(), items.size(), -1) < 0 && errno != EINTR)
      return;
    if (items[0].revents != 0)
      return;
    if (items[1].revents & POLLIN) {
      UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (fd.valid()) {
        std::lock_guard lock(mu_);
        connections.push_back(Connection{
            .number = ++connections_, .fd = std::move(fd), .pending = {}, .reading = true});
      }
    }
    for (size_t i = 0; i < polled.size(); ++i) {
      if (items[i + 2].revents == 0)
        continue;
      Connection& connection = *polled[i];
      char buffer[65536];
      const ssize_t n = ::read(connection.fd.get(), buffer, sizeof(buffer));
      if (n <= 0) {
        end(connection);
        continue;
      }
      connection.pending.append(buffer, static_cast<size_t>(n));
      while (connection.reading && connection.fd.valid() && connection.pending.size() >= 8) {
        const uint32_t length = le32(connection.pending.data() + 4);
        if (connection.pending.size() < 8 + static_cast<size_t>(length))
          break;
        const uint32_t opcode = le32(connection.pending.data());
        std::string payload = connection.pending.substr(8, length);
        connection.pending.erase(0, 8 + static_cast<size_t>(length));
        handle(connection, opcode, std::move(payload));
      }
    }
  }
}

void FakeDiscord::handle(Connection& connection, uint32_t opcode, std::string payload) {
  {
    std::lock_guard lock(mu_);
    frames_.push_back(Frame{.connection = connection.number, .opcode = opcode, .payload = payload});
    cv_.notify_all();
  }
  const int fd = connection.fd.get();
  if (opcode == 0) {
    switch (handshake_) {
      case Handshake::kReady:
        send_all(fd, discord_frame(1, kReady.dump()));
        break;
      case Handshake::kReadyThenStopReading:
        send_all(fd, discord_frame(1, kReady.dump()));
        connection.reading = false;
        break;
      case Handshake::kSilent:
        break;
      case Handshake::kClose:
        send_all(fd, discord_frame(2, R"({"code":4000,"message":"Invalid Client ID"})"));
        break;
      case Handshake::kError:
        send_all(fd,
                 discord_frame(1, R"({"cmd":"DISPATCH","data":{"code":4000,)"
                                  R"("message":"Invalid Client ID"},"evt":"ERROR","nonce":null})"));
        break;
      case Handshake::kNotJson:
        send_all(fd, discord_frame(1, "not json"));
        break;
      case Handshake::kUnknownOpcode:
        send_all(fd, discord_frame(7, kReady.dump()));
        break;
      case Handshake::kHuge:
        send_all(fd, discord_frame(1, std::string(10 << 20, ' ')));
        break;
      case Handshake::kCutMidFrame:
        send_all(fd, discord_frame(1, std::string(100, ' ')).substr(0, 18));
        end(connection);
        break;
    }
    return;
  }
  if (opcode == 3) {
    send_all(fd, discord_frame(4, payload));
    return;
  }
  if (opcode == 2) {
    end(connection);
    return;
  }
  nlohmann::json command = nlohmann::json::parse(payload, nullptr, false);
  if (opcode == 1 && command.is_object()) {
    nlohmann::ordered_json reply = {{"cmd", command.value("cmd", "")},
                                    {"data", nullptr},
                                    {"evt", nullptr},
                                    {"nonce", command.value("nonce", nlohmann::json())}};
    if (command.contains("args") && command["args"].is_object() &&
        command["args"].contains("activity"))
      reply["data"] = command["args"]["activity"];
    send_all(fd, discord_frame(1, reply.dump()));
  }
}

void FakeDiscord::end(Connection& connection) {
  connection.fd.reset();
  std::lock_guard lock(mu_);
  ++ended_;
  cv_.notify_all();
}

std::vector<FakeDiscord::Frame> FakeDiscord::frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}

int FakeDiscord::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

int FakeDiscord::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

bool FakeDiscord::wait_until(const std::function<bool(const std::vector<Frame>&)>& check,
                             std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return check(frames_); });
}

bool FakeDiscord::wait_ended(int count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return ended_ >= count; });
}

}  // namespace qz::test
