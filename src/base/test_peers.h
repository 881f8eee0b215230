// For tests and benchmarks: real peer programs on 127.0.0.1, started here and ended with their
// object. A test CA made by `openssl`, the web server tests/peers/web/https_server.mjs under Node,
// `openssl s_server -WWW` and `tinyproxy`. Failures to start a peer throw std::runtime_error.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qz::test {

namespace fs = std::filesystem;

// The source tree: from the build's QZ_SOURCE_DIR definition.
inline fs::path source_dir() {
  return fs::path(QZ_SOURCE_DIR);
}

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a command line through /bin/sh, its output to this process's stderr; throws unless it
// exits with 0.
inline void run_or_throw(const std::string& command) {
  if (std::system((command + " 1>&2").c_str()) != 0)
    throw std::runtime_error("command failed: " + command);
}

// Runs a command line through /bin/sh and gives its standard output.
inline std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe))
    out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// A child process with its standard output on a pipe. Ends with SIGTERM and is waited for.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (rc != 0) {
      ::close(out_);
      throw std::runtime_error("failed to start " + argv[0]);
    }
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(out_);
  }

  // The next line of the child's output, waiting at most 30 s for it.
  std::string read_line() {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        throw std::runtime_error("peer did not answer in time");
      char c;
      if (::read(out_, &c, 1) != 1)
        throw std::runtime_error("peer ended before its first line");
      if (c == '\n')
        return line;
      line += c;
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A CA and a server certificate for 127.0.0.1 and localhost signed by it, made by `openssl`.
struct TestCa {
  fs::path ca_cert;
  fs::path server_cert;
  fs::path server_key;

  static TestCa create(const fs::path& dir) {
    TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    fs::path ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                          "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    std::string q = "openssl ";
    run_or_throw(q + "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2" +
                 " -subj '/CN=qz test CA' -addext basicConstraints=critical,CA:TRUE" +
                 " -addext keyUsage=critical,keyCertSign,cRLSign -keyout " + shell_quote(ca_key) +
                 " -out " + shell_quote(ca.ca_cert) + " 2>/dev/null");
    run_or_throw(q + "req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1" +
                 " -keyout " + shell_quote(ca.server_key) + " -out " + shell_quote(csr) +
                 " 2>/dev/null");
    run_or_throw(q + "x509 -req -days 2 -in " + shell_quote(csr) + " -CA " +
                 shell_quote(ca.ca_cert) + " -CAkey " + shell_quote(ca_key) +
                 " -set_serial 1 -extfile " + shell_quote(ext) + " -out " +
                 shell_quote(ca.server_cert) + " 2>/dev/null");
    return ca;
  }
};

// tests/peers/web/https_server.mjs serving `root` over HTTPS (HTTP/2 and HTTP/1.1) and plain HTTP.
class TestWebServer {
 public:
  TestWebServer(const fs::path& root, const TestCa& ca, bool http1_only = false)
      : process_(arguments(root, ca, http1_only)) {
    auto ports = nlohmann::json::parse(process_.read_line());
    https_port_ = ports.at("https").get<uint16_t>();
    http_port_ = ports.at("http").get<uint16_t>();
  }

  std::string https_url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(https_port_) + path;
  }
  std::string http_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + path;
  }
  uint16_t https_port() const { return https_port_; }

 private:
  static std::vector<std::string> arguments(const fs::path& root,
                                            const TestCa& ca,
                                            bool http1_only) {
    std::vector<std::string> argv = {
        "node",   (source_dir() / "tests/peers/web/https_server.mjs").string(),
        "--root", root.string(),
        "--cert", ca.server_cert.string(),
        "--key",  ca.server_key.string()};
    if (http1_only)
      argv.push_back("--http1-only");
    return argv;
  }

  PeerProcess process_;
  uint16_t https_port_ = 0;
  uint16_t http_port_ = 0;
};

// `openssl s_server -WWW` serving the files under `root` over HTTPS (HTTP/1.0, one connection at a
// time) with the test CA's server certificate. A missing file is answered with 200 and an error
// text.
class TestOpensslWwwServer {
 public:
  TestOpensslWwwServer(const fs::path& root, const TestCa& ca)
      : process_({"/bin/sh", "-c",
                  "cd " + shell_quote(root) +
                      " && exec openssl s_server -WWW -accept 127.0.0.1:0 -cert " +
                      shell_quote(ca.server_cert) + " -key " + shell_quote(ca.server_key)}) {
    // "ACCEPT 127.0.0.1:<port>" once it listens, after a line or so about its set-up.
    std::string line;
    while (!line.starts_with("ACCEPT "))
      line = process_.read_line();
    port_ = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
  }

  std::string https_url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  PeerProcess process_;
  uint16_t port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago (for peers that need one in their config).
inline uint16_t free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(s);
  return ntohs(addr.sin_port);
}

// Whether something accepts connections on 127.0.0.1:port.
inline bool port_open(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool open = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return open;
}

// tinyproxy on 127.0.0.1, logging every request it forwards to a file in `dir`.
class TestTinyproxy {
 public:
  explicit TestTinyproxy(const fs::path& dir)
      : port_(free_port()), log_(dir / "tinyproxy.log"), process_(arguments(dir)) {
    for (int i = 0; i < 200 && !port_open(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!port_open(port_))
      throw std::runtime_error("tinyproxy did not start");
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // What tinyproxy logged so far; each forwarded request is a line with "Request".
  std::string log_text() const {
    std::ifstream in(log_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  std::vector<std::string> arguments(const fs::path& dir) const {
    fs::path config = dir / "tinyproxy.conf";
    std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                          << "LogFile \"" << log_.string() << "\"\nLogLevel Connect\n"
                          << "MaxClients 20\nAllow 127.0.0.1\n";
    return {"tinyproxy", "-d", "-c", config.string()};
  }

  uint16_t port_;
  fs::path log_;
  PeerProcess process_;
};

}  // namespace qz::test
