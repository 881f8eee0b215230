#include "testing/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/unique_fd.h"
#include "testing/command.h"

namespace qz::test {

namespace {

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> web_server_arguments(const fs::path& root,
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

}  // namespace

fs::path source_dir() {
  return fs::path(QZ_SOURCE_DIR);
}

void npm_ci_once(const fs::path& dir) {
  const fs::path lock_file = dir / "package-lock.json";
  UniqueFd fd(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX) != 0)
    throw std::runtime_error("cannot lock " + lock_file.string());
  // npm writes this copy of the lock file last when an install completes.
  const fs::path installed = dir / "node_modules" / ".package-lock.json";
  std::error_code ec;
  bool current = fs::exists(installed, ec) &&
                 fs::last_write_time(installed, ec) >= fs::last_write_time(lock_file, ec);
  if (!current)
    run_or_throw("cd " + shell_quote(dir.string()) + " && npm ci --no-audit --no-fund --silent");
}

TestCa TestCa::create(const fs::path& dir) {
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
  run_or_throw(q + "x509 -req -days 2 -in " + shell_quote(csr) + " -CA " + shell_quote(ca.ca_cert) +
               " -CAkey " + shell_quote(ca_key) + " -set_serial 1 -extfile " + shell_quote(ext) +
               " -out " + shell_quote(ca.server_cert) + " 2>/dev/null");
  return ca;
}

TestWebServer::TestWebServer(const fs::path& root, const TestCa& ca, bool http1_only)
    : process_(web_server_arguments(root, ca, http1_only)) {
  auto ports = nlohmann::json::parse(process_.read_line());
  https_port_ = ports.at("https").get<uint16_t>();
  http_port_ = ports.at("http").get<uint16_t>();
}

std::string TestWebServer::https_url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + path;
}

std::string TestWebServer::http_url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}

TestOpensslWwwServer::TestOpensslWwwServer(const fs::path& root, const TestCa& ca)
    : process_({"/bin/sh", "-c",
                "cd " + shell_quote(root.string()) +
                    " && exec openssl s_server -WWW -accept 127.0.0.1:0 -cert " +
                    shell_quote(ca.server_cert.string()) + " -key " +
                    shell_quote(ca.server_key.string())}) {
  // "ACCEPT 127.0.0.1:<port>" once it listens, after a line or so about its set-up.
  std::string line;
  while (!line.starts_with("ACCEPT "))
    line = process_.read_line();
  port_ = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
}

std::string TestOpensslWwwServer::https_url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

uint16_t free_port() {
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

bool port_open(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool open = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return open;
}

TestTinyproxy::TestTinyproxy(const fs::path& dir)
    : port_(free_port()), log_(dir / "tinyproxy.log"), process_(arguments(dir)) {
  for (int i = 0; i < 200 && !port_open(port_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!port_open(port_))
    throw std::runtime_error("tinyproxy did not start");
}

std::string TestTinyproxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string TestTinyproxy::log_text() const {
  std::ifstream in(log_);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> TestTinyproxy::arguments(const fs::path& dir) const {
  fs::path config = dir / "tinyproxy.conf";
  std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                        << "LogFile \"" << log_.string() << "\"\nLogLevel Connect\n"
                        << "MaxClients 20\nAllow 127.0.0.1\n";
  return {"tinyproxy", "-d", "-c", config.string()};
}

TestNginx::TestNginx(const fs::path& root, const fs::path& dir)
    : port_(free_port()), dir_(dir), process_(arguments(root, dir)) {
  for (int i = 0; i < 200 && !port_open(port_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!port_open(port_))
    throw std::runtime_error("nginx did not start: " + read_text(dir / "error.log"));
}

std::string TestNginx::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> TestNginx::access_log() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ / "access.log");
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::vector<std::string> TestNginx::arguments(const fs::path& root, const fs::path& dir) const {
  const fs::path config = dir / "nginx.conf";
  std::ofstream out(config);
  // As root the workers would take the user "nobody", who cannot read a private temp folder.
  if (::geteuid() == 0)
    out << "user root;\n";
  out << "worker_processes 2;\n"
      << "pid " << (dir / "nginx.pid").string() << ";\n"
      << "error_log " << (dir / "error.log").string() << " warn;\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n"
      << "  log_format qz '$connection $uri';\n"
      << "  access_log " << (dir / "access.log").string() << " qz;\n"
      << "  client_body_temp_path " << (dir / "body").string() << ";\n"
      << "  proxy_temp_path " << (dir / "proxy").string() << ";\n"
      << "  fastcgi_temp_path " << (dir / "fastcgi").string() << ";\n"
      << "  uwsgi_temp_path " << (dir / "uwsgi").string() << ";\n"
      << "  scgi_temp_path " << (dir / "scgi").string() << ";\n"
      << "  sendfile on;\n"
      << "  keepalive_requests 1000000;\n"
      << "  keepalive_timeout 60s;\n"
      << "  default_type application/octet-stream;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << port_ << ";\n"
      << "    root " << root.string() << ";\n"
      << "  }\n"
      << "}\n";
  return {"nginx",
          "-e",
          (dir / "error.log").string(),
          "-p",
          dir.string(),
          "-c",
          config.string(),
          "-g",
          "daemon off;"};
}

TestContentService::TestContentService(const fs::path& root, const fs::path& control)
    : control_(control),
      process_({"python3", (source_dir() / "tests/peers/content/content_server.py").string(),
                "--root", root.string(), "--control", control.string()}) {
  port_ = nlohmann::json::parse(process_.read_line()).at("port").get<uint16_t>();
}

std::string TestContentService::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestContentService::set_faults(const std::string& json_object) const {
  const fs::path temp = control_ / "faults.json.new";
  std::ofstream(temp) << json_object;
  fs::rename(temp, control_ / "faults.json");
}

std::vector<TestContentService::Served> TestContentService::requests() const {
  std::vector<Served> served;
  std::ifstream in(control_ / "requests.jsonl");
  for (std::string line; std::getline(in, line);) {
    nlohmann::json entry = nlohmann::json::parse(line);
    Served s{.path = entry.at("path").get<std::string>()};
    if (!entry.at("range").is_null())
      s.range = entry.at("range").get<std::string>();
    served.push_back(std::move(s));
  }
  return served;
}

}  // namespace qz::test
