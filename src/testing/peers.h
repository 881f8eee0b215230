// For tests and benchmarks: real peer programs on 127.0.0.1, started here and ended with their
// object. A test CA made by `openssl`, the web server tests/peers/web/https_server.mjs under Node,
// `openssl s_server -WWW`, `tinyproxy`, `nginx` and the content service's stand-in
// tests/peers/content/content_server.py; `npm_ci_once` installs an npm peer of tests/peers/.
// Failures to start a peer throw std::runtime_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/child.h"

namespace qz::test {

namespace fs = std::filesystem;

// The source tree.
fs::path source_dir();

// Installs the npm peer in `dir` (a folder of tests/peers/) from its package-lock.json with
// `npm ci`, unless its node_modules was installed from that lock file already. Test processes
// that start the same peer at once take turns on a lock of the lock file, so one installs and
// the others find it installed.
void npm_ci_once(const fs::path& dir);

// A CA and a server certificate for 127.0.0.1 and localhost signed by it, made by `openssl`.
struct TestCa {
  fs::path ca_cert;
  fs::path server_cert;
  fs::path server_key;

  // Writes the CA's and the server's files into `dir`.
  static TestCa create(const fs::path& dir);
};

// tests/peers/web/https_server.mjs serving `root` over HTTPS (HTTP/2 and HTTP/1.1) and plain HTTP.
class TestWebServer {
 public:
  TestWebServer(const fs::path& root, const TestCa& ca, bool http1_only = false);

  std::string https_url(const std::string& path) const;
  std::string http_url(const std::string& path) const;
  uint16_t https_port() const { return https_port_; }

 private:
  PeerProcess process_;
  uint16_t https_port_ = 0;
  uint16_t http_port_ = 0;
};

// `openssl s_server -WWW` serving the files under `root` over HTTPS (HTTP/1.0, one connection at a
// time) with the test CA's server certificate. A missing file is answered with 200 and an error
// text.
class TestOpensslWwwServer {
 public:
  TestOpensslWwwServer(const fs::path& root, const TestCa& ca);

  std::string https_url(const std::string& path) const;

 private:
  PeerProcess process_;
  uint16_t port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago (for peers that need one in their config).
uint16_t free_port();

// Whether something accepts connections on 127.0.0.1:port.
bool port_open(uint16_t port);

// tinyproxy on 127.0.0.1, logging every request it forwards to a file in `dir`.
class TestTinyproxy {
 public:
  explicit TestTinyproxy(const fs::path& dir);

  std::string url() const;
  // What tinyproxy logged so far; each forwarded request is a line with "Request".
  std::string log_text() const;

 private:
  std::vector<std::string> arguments(const fs::path& dir) const;

  uint16_t port_;
  fs::path log_;
  PeerProcess process_;
};

// nginx serving the files under `root` over plain HTTP/1.1 (keep-alive, sendfile), with its
// configuration, logs and temporaries in `dir`. Its access log has one line a request: the
// connection's serial number, a blank, and the request's path.
class TestNginx {
 public:
  TestNginx(const fs::path& root, const fs::path& dir);

  std::string url(const std::string& path) const;
  // The lines of the access log so far.
  std::vector<std::string> access_log() const;

 private:
  std::vector<std::string> arguments(const fs::path& root, const fs::path& dir) const;

  uint16_t port_;
  fs::path dir_;
  PeerProcess process_;
};

// The content service's stand-in (tests/peers/content/content_server.py, which documents its
// paths and faults) serving the files under `root`, with its fault table and request log in
// `control`.
class TestContentService {
 public:
  TestContentService(const fs::path& root, const fs::path& control);

  // "http://127.0.0.1:{port}" + path; the service's four bases are url("/manifests"),
  // url("/skip-manifests"), url("/game") and url("/single").
  std::string url(const std::string& path) const;
  // Replaces the fault table with this JSON object; counts of earlier faults start afresh.
  void set_faults(const std::string& json_object) const;

  struct Served {
    std::string path;
    std::optional<std::string> range{};  // the Range header, when the request had one
  };
  // Every request so far, in the order they came.
  std::vector<Served> requests() const;

 private:
  fs::path control_;
  PeerProcess process_;
  uint16_t port_ = 0;
};

}  // namespace qz::test
