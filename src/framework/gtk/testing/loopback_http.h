// A small HTTP/1.0 server on 127.0.0.1 for the tests: serves the files of one directory to GET
// requests, one connection at a time, on a thread of its own, and remembers what was asked.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz::framework::gtk::testing {

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::filesystem::path root);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // The path (query included) of every request so far, in order.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void answer(int client);

  std::filesystem::path root_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;  // guarded by mu_
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qz::framework::gtk::testing
