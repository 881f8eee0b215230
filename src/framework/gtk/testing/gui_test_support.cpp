#include "framework/gtk/testing/gui_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace qz::framework::gtk::testing {

void WebviewTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qz-webview-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  log_ = std::make_shared<StandInLog>();
}

void WebviewTest::TearDown() {
  app_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool WebviewTest::start(const std::function<void(AppOptions&)>& edit) {
  AppOptions options = stand_in_options(dir_, log_);
  if (edit)
    edit(options);
  auto app = WebviewApp::create(std::move(options));
  if (!app) {
    not_started_ = app.error();
    EXPECT_EQ(app.error(), "cannot open the display");
    return false;
  }
  app_ = std::move(*app);
  return true;
}

int WebviewTest::drive(const std::function<void()>& steps) {
  std::thread driver([&] {
    steps();
    app_->handle()->exit(0);
  });
  int status = app_->run();
  driver.join();
  return status;
}

void WebviewTest::wait_ready(const std::string& label) {
  auto ready = wait_until(*app_, label, "return window.qzReady === true");
  ASSERT_TRUE(ready) << ready.error();
}

nlohmann::json WebviewTest::page(const std::string& body, const std::string& label) {
  auto result = eval(*app_, label, body);
  EXPECT_TRUE(result) << result.error() << "\nin: " << body;
  return result ? *result : nlohmann::json();
}

nlohmann::json WebviewTest::rejection(const std::string& call, const std::string& label) {
  return page(
      "try { return 'resolved: ' + JSON.stringify(await " + call + "); } catch (e) { return e; }",
      label);
}

std::optional<Child> spawn(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0)
    return std::nullopt;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (failed) {
    close(in[1]);
    close(out[0]);
    return std::nullopt;
  }
  return Child{pid, in[1], out[0]};
}

std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char c;
    if (read(fd, &c, 1) != 1)
      return std::nullopt;
    if (c == '\n')
      return line;
    line += c;
  }
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 || std::chrono::steady_clock::now() > deadline)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string output_of(const std::vector<std::string>& argv) {
  auto child = spawn(argv);
  if (!child)
    return {};
  close(child->in);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(child->out, buffer, sizeof buffer)) > 0)
    out.append(buffer, n);
  close(child->out);
  wait_exit(child->pid, std::chrono::seconds(10));
  return out;
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace qz::framework::gtk::testing
