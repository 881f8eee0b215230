// The chat socket against the stand-in of the service (tests/peers/online/service.mjs): its
// WebSocket server from npm's ws over HTTPS with the test CA's certificate, and its real tRPC
// procedure for the unread summary.
#include "online/chat_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "framework/test_app.h"
#include "online/heartbeat.h"
#include "online/online_fixture.h"
#include "online/test_online_service.h"
#include "testing/command.h"
#include "testing/temp_dir.h"

namespace qz::online {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kToken = "chat-token-1";
const std::string kSummaryPath = "/trpc/chat.unread";

// CLOCK_MONOTONIC in ns, the clock the peer stamps messages with.
int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The messages of a connection's log, as "type:data" ("text:ping", "binary", "pong").
std::vector<std::string> messages(const json& log) {
  std::vector<std::string> out;
  for (const json& m : log["messages"]) {
    const std::string type = m["type"];
    out.push_back(m.contains("data") ? type + ":" + m["data"].get<std::string>() : type);
  }
  return out;
}

class ChatSocketTest : public ::testing::Test, public testing::SharedOnlineService {
 protected:
  static void SetUpTestSuite() { start_service("flag-key-unused"); }
  static void TearDownTestSuite() { stop_service(); }

  ChatSocketTest() {
    service().reset();
    service().configure({{"tokens", {kToken}},
                         {"data", {{"chat.unread", {{"total", 3}, {"guild", 1}, {"pms", 2}}}}}});
  }

  static const fs::path& dir() { return service_dir(); }

  // No ping unless a test asks for them.
  ChatSocketSettings settings(std::chrono::milliseconds heartbeat = std::chrono::hours(1)) {
    return ChatSocketSettings{.web_api_base = service().base(),
                              .heartbeat_period = heartbeat,
                              .socket = ws::ClientOptions{.extra_ca_file = ca().ca_cert},
                              .runtime = &runtime_,
                              .guard = nullptr};
  }

  // Records each text, as the frame handler would get it.
  ChatTextHandler recorder() {
    return [this](std::vector<std::string>&, std::string text) -> asio::awaitable<void> {
      std::lock_guard lock(mu_);
      texts_.push_back(std::move(text));
      co_return;
    };
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }

  struct Run {
    std::future<Result<void>> result;
    std::optional<TaskHandle> task;
    Result<void> get() {
      // A safety net for a broken build; a working run ends on the peer's action.
      if (result.wait_for(std::chrono::minutes(3)) != std::future_status::ready)
        return fail("<the run did not end>");
      return result.get();
    }
  };

  Run start(ChatSocketSettings s,
            std::string realm = "public",
            std::string token = kToken,
            ChatTextHandler on_text = nullptr) {
    if (!on_text)
      on_text = recorder();
    auto promise = std::make_shared<std::promise<Result<void>>>();
    Run run{promise->get_future(), {}};
    run.task = runtime_.spawn_async([this, promise, s = std::move(s), realm = std::move(realm),
                                     token = std::move(token),
                                     on_text = std::move(on_text)]() -> asio::awaitable<void> {
      promise->set_value(
          co_await run_chat_socket(*app_, realm, token, counts_, refresh_, http_, on_text, s));
    });
    return run;
  }
  Run start() { return start(settings()); }

  // The `chat_unread` payloads sent so far, as the pages get them.
  std::vector<std::string> unread_events() const {
    std::vector<std::string> out;
    for (const auto& sent : app_->events())
      if (sent.event == "chat_unread")
        out.push_back(sent.text);
    return out;
  }
  size_t summary_reads() const {
    size_t reads = 0;
    for (const json& request : service().requests())
      reads += request["path"] == kSummaryPath ? 1 : 0;
    return reads;
  }

  Runtime runtime_{Runtime::Options{.workers = 2, .blocking_threads = 2}};
  std::shared_ptr<framework::TestApp> app_ = framework::TestApp::create();
  std::shared_ptr<UnreadCounts> counts_ = std::make_shared<UnreadCounts>();
  std::shared_ptr<WakeSignal> refresh_ = std::make_shared<WakeSignal>();
  std::shared_ptr<const http::Client> http_ = client();

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
};

TEST(ChatSocketUrl, TurnsHttpsIntoWssAndPicksThePrefixByTheExactRealm) {
  struct Case {
    std::string base, realm, token, url;
  };
  const Case cases[] = {
      {"https://chat.example", "public", "t", "wss://chat.example/rest/chat/client?token=t"},
      {"https://chat.example", "ptr", "t", "wss://chat.example/ptr-rest/chat/client?token=t"},
      {"https://chat.example", "PTR", "t", "wss://chat.example/rest/chat/client?token=t"},
      {"https://chat.example", "ptr ", "t", "wss://chat.example/rest/chat/client?token=t"},
      {"https://chat.example", "",
       "a+b/c=", "wss://chat.example/rest/chat/client?token=a%2Bb%2Fc%3D"},
      {"https://h", "public", "Az09-._~", "wss://h/rest/chat/client?token=Az09-._~"},
      {"http://h:8080", "public", "t", "http://h:8080/rest/chat/client?token=t"},
      {"HTTPS://h", "public", "t", "HTTPS://h/rest/chat/client?token=t"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chat_socket_url(c.base, c.realm, c.token), c.url) << c.base << " " << c.realm;
}

TEST(Heartbeat, MissedFiringsAreDueAtOnceAndTheScheduleKeepsItsPace) {
  using Clock = Heartbeat::Clock;
  const Clock::time_point start{};
  Heartbeat heartbeat(start, 200ms);
  EXPECT_FALSE(heartbeat.ready(start + 199ms));
  EXPECT_TRUE(heartbeat.ready(start + 200ms));
  heartbeat.fired();
  EXPECT_EQ(heartbeat.due(), start + 400ms);
  // Held from 250 to 700 ms: the firings of 400 and 600 ms are both due when it lets go.
  const Clock::time_point released = start + 700ms;
  int served = 0;
  while (heartbeat.ready(released)) {
    heartbeat.fired();
    ++served;
  }
  EXPECT_EQ(served, 2);
  EXPECT_EQ(heartbeat.due(), start + 800ms) << "the deadline, not the serving time, sets the pace";
}

TEST_F(ChatSocketTest, OpensWithExactlyTheHandshakeHeadersAndSaysHelloFirst) {
  struct Case {
    std::string realm, path;
  };
  const Case cases[] = {{"ptr", "/ptr-rest/chat/client"},
                        {"PTR", "/rest/chat/client"},
                        {"ptr ", "/rest/chat/client"},
                        {"public", "/rest/chat/client"}};
  const std::string port = service().base().substr(service().base().rfind(':') + 1);
  int id = 0;
  for (const Case& c : cases) {
    Run run = start(settings(), c.realm, "a+b/c=");
    json log = service().ws_wait({{"id", id++}, {"messages", 1}});
    EXPECT_EQ(log["path"], c.path) << c.realm;
    EXPECT_EQ(log["query"], "token=a%2Bb%2Fc%3D");
    std::set<std::string> names;
    for (const auto& [name, value] : log["headers"].items())
      names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"host", "connection", "upgrade",
                                            "sec-websocket-version", "sec-websocket-key"}));
    EXPECT_EQ(log["headers"]["host"], "127.0.0.1:" + port);
    EXPECT_EQ(log["headers"]["sec-websocket-version"], "13");
    EXPECT_EQ(messages(log), std::vector<std::string>{R"(text:{"t":"hello"})"});
    service().ws_send({{"close", 1000}});
    EXPECT_TRUE(run.get()) << c.realm;
  }
}

TEST_F(ChatSocketTest, PingsEveryPeriodAfterTheHelloAndSendsNothingElse) {
  const int64_t started = monotonic_ns();
  Run run = start(settings(200ms));
  json log = service().ws_wait({{"id", 0}, {"messages", 3}});
  service().ws_send({{"close", 1000}});
  EXPECT_TRUE(run.get());
  log = service().ws_log()[0];
  EXPECT_EQ(messages(log),
            (std::vector<std::string>{R"(text:{"t":"hello"})", "text:ping", "text:ping"}));
  // A ping is never early: the k-th goes out no sooner than k periods after the run began.
  for (int k = 1; k <= 2; ++k)
    EXPECT_GE(std::stoll(log["messages"][k]["at"].get<std::string>()),
              started + k * int64_t{200'000'000});
}

TEST_F(ChatSocketTest, AHeldHandlerHoldsBackThePingsWhichFollowWhenItLetsGo) {
  // The peer sends a frame once the first ping is in; the handler holds it for 3.5 periods, so
  // at least two more firings fall due meanwhile, and the handler marks its release at the peer.
  std::atomic<int64_t> released{0};
  auto holder = [&](std::vector<std::string>&, std::string text) -> asio::awaitable<void> {
    EXPECT_EQ(text, "hold");
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(700ms);
    co_await timer.async_wait(asio::use_awaitable);
    service().ws_mark("released");
    released = monotonic_ns();
  };
  Run run = start(settings(200ms), "public", kToken, holder);
  service().ws_wait({{"id", 0}, {"messages", 1}});
  service().ws_reply(2, "hold");
  json log = service().ws_wait({{"id", 0}, {"messages", 3}});  // hello, ping, the mark
  log = service().ws_wait({{"id", 0}, {"messages", 5}});
  service().ws_send({{"close", 1000}});
  Result<void> ended = run.get();
  EXPECT_TRUE(ended) << ended.error();
  std::vector<std::string> got = messages(log);
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[0], R"(text:{"t":"hello"})");
  EXPECT_EQ(got[1], "text:ping");
  const auto mark = std::find(got.begin(), got.end(), "mark:released");
  ASSERT_NE(mark, got.end());
  EXPECT_TRUE(std::all_of(got.begin() + 1, got.end(), [](const std::string& m) {
    return m == "text:ping" || m == "mark:released";
  }));
  EXPECT_GE(got.end() - mark - 1, 2) << "the firings that fell due while it was held";
  for (auto it = mark + 1; it != got.end(); ++it) {
    const size_t i = static_cast<size_t>(it - got.begin());
    EXPECT_GE(std::stoll(log["messages"][i]["at"].get<std::string>()), released.load() - 1);
  }
}

// The refresh tests hold each summary read at the peer's gate, send the close frame meanwhile and
// then let the read go: the loop finishes the refresh it is serving before it reads the close.
TEST_F(ChatSocketTest, AWakeBeforeTheOpeningReadsTheSummaryOnceRightAfterIt) {
  refresh_->notify_one();
  refresh_->notify_one();
  service().gate(kSummaryPath);
  Run run = start();
  service().gated(kSummaryPath, 1);
  service().ws_send({{"close", 1000}});
  service().open(kSummaryPath);
  EXPECT_TRUE(run.get());
  EXPECT_EQ(unread_events(), std::vector<std::string>{R"({"lobby":3,"guild":1,"pm":2})"});
  EXPECT_EQ(summary_reads(), 1u);
  EXPECT_EQ(counts_->lobby.load(), 3u);
  EXPECT_EQ(counts_->guild.load(), 1u);
  EXPECT_EQ(counts_->pm.load(), 2u);
  const json request = service().requests().back();
  EXPECT_EQ(request["headers"]["authorization"], "Bearer " + kToken);
  EXPECT_FALSE(refresh_->wait_for(0ms)) << "the one wake-up was used";
}

TEST_F(ChatSocketTest, WakesDuringARead_MakeOneMoreRead) {
  service().gate(kSummaryPath);
  Run run = start();
  service().ws_wait({{"id", 0}, {"messages", 1}});
  refresh_->notify_one();
  service().gated(kSummaryPath, 1);
  for (int i = 0; i < 3; ++i)
    refresh_->notify_one();
  service().open(kSummaryPath, /*keep=*/true);
  service().gated(kSummaryPath, 1);
  service().configure({{"data", {{"chat.unread", {{"total", 9}}}}}});
  service().ws_send({{"close", 1000}});
  service().open(kSummaryPath);
  EXPECT_TRUE(run.get());
  EXPECT_EQ(summary_reads(), 2u);
  EXPECT_EQ(unread_events(), (std::vector<std::string>{R"({"lobby":3,"guild":1,"pm":2})",
                                                       R"({"lobby":9,"guild":0,"pm":0})"}));
  EXPECT_FALSE(refresh_->wait_for(0ms));
}

TEST_F(ChatSocketTest, AFailingSummaryChangesNothing) {
  counts_->store(SummaryCounts{.guild = 5, .lobby = 6, .pm = 7});
  service().configure({{"tokens", json::array()}});  // the token is refused: 401
  refresh_->notify_one();
  service().gate(kSummaryPath);
  Run run = start();
  service().gated(kSummaryPath, 1);
  service().ws_send({{"close", 1000}});
  service().open(kSummaryPath);
  EXPECT_TRUE(run.get()) << "the connection stays open after a failed read";
  EXPECT_EQ(summary_reads(), 1u);
  EXPECT_TRUE(unread_events().empty());
  EXPECT_EQ(counts_->guild.load(), 5u);
  EXPECT_EQ(counts_->lobby.load(), 6u);
  EXPECT_EQ(counts_->pm.load(), 7u);
}

TEST_F(ChatSocketTest, TextsReachTheHandlerBinaryIsSkippedAndPingsGetPongs) {
  Run run = start();
  service().ws_wait({{"id", 0}, {"messages", 1}});
  service().ws_send({{"binary", 10}});
  service().ws_send({{"text", "one"}});
  service().ws_send({{"ping", true}});
  json log = service().ws_wait({{"id", 0}, {"messages", 2}});
  service().ws_send({{"text", R"({"t":"msg"})"}});
  service().ws_send({{"close", 1000}, {"reason", "bye"}});
  EXPECT_TRUE(run.get());
  EXPECT_EQ(texts(), (std::vector<std::string>{"one", R"({"t":"msg"})"}));
  EXPECT_EQ(messages(log), (std::vector<std::string>{R"(text:{"t":"hello"})", "pong"}));
  // The run ends once our answer to the close is sent; the peer logs it when it reads it.
  EXPECT_EQ(service().ws_wait({{"id", 0}, {"closed", true}})["closed"]["code"], 1000)
      << "the close was answered";
}

// A failed read sends the close frame the protocol asks for; the cause that reaches the text is
// then Beast's or the TLS layer's, whichever ended the connection.
TEST_F(ChatSocketTest, ReadFailuresEndTheRunWithChatSocketError) {
  const std::string kError = "chat socket error: read: ";
  struct Case {
    std::string name;
    json send;
  };
  const Case cases[] = {
      {"reset without close", {{"terminate", true}}},
      {"text not UTF-8", {{"raw", "8102c080"}}},
      {"text ending inside a UTF-8 sequence, its last fragment empty", {{"raw", "0101de8000"}}},
      {"masked server frame",
       {{"raw",
         "818201020304"
         "6061"}}},
      {"reserved bits", {{"raw", "c100"}}},
      {"fragmented ping", {{"raw", "0900"}}},
      {"length 2^63", {{"raw", "827f8000000000000000"}}},
      {"close code 999", {{"raw", "880203e7"}}},
      // A text message that never ends: 64 KiB continuations, up to 72 MiB in all.
      {"endless continuation",
       {{"raw", "017effff" + std::string(2 * 65535, '6')},
        {"repeat", "007effff" + std::string(2 * 65535, '6')},
        {"times", 1100}}},
      {"one byte over the cap", {{"text", std::string((size_t{64} << 20) + 1, 'a')}}},
  };
  int id = 0;
  for (const Case& c : cases) {
    Run run = start();
    service().ws_wait({{"id", id++}, {"messages", 1}});
    service().ws_send(c.send);
    Result<void> result = run.get();
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with(kError)) << c.name << ": " << result.error();
  }
  EXPECT_TRUE(texts().empty());
  // The cap itself passes.
  Run run = start();
  service().ws_wait({{"id", id++}, {"messages", 1}});
  service().ws_send({{"text", std::string(size_t{64} << 20, 'a')}, {"close", 1000}});
  Result<void> result = run.get();
  EXPECT_TRUE(result) << result.error();
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0].size(), size_t{64} << 20);
}

TEST_F(ChatSocketTest, ACancelDropsTheConnectionWithoutACloseFrame) {
  Run run = start();
  service().ws_wait({{"id", 0}, {"messages", 1}});
  run.task->cancel();
  json log = service().ws_wait({{"id", 0}, {"closed", true}});
  EXPECT_EQ(log["closed"]["code"], 1006);
  // A wake-up that reaches the ending run's refresh wait is handed back to the signal.
  refresh_->notify_one();
  EXPECT_TRUE(refresh_->wait_for(std::chrono::minutes(1))) << "the cancelled run took no wake-up";
}

// A certificate for another host, signed by the test CA.
test::TestCa other_host_certificate(const test::TestCa& ca, const fs::path& dir) {
  test::TestCa other{ca.ca_cert, dir / "other.pem", dir / "other.key"};
  const fs::path csr = dir / "other.csr", ext = dir / "other.ext";
  std::ofstream(ext) << "subjectAltName=DNS:other.invalid\nextendedKeyUsage=serverAuth\n";
  const fs::path ca_key = ca.ca_cert.parent_path() / "ca.key";
  test::run_or_throw("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes" +
                     std::string(" -subj /CN=other.invalid -keyout ") +
                     test::shell_quote(other.server_key) + " -out " + test::shell_quote(csr) +
                     " 2>/dev/null");
  test::run_or_throw("openssl x509 -req -days 2 -in " + test::shell_quote(csr) + " -CA " +
                     test::shell_quote(ca.ca_cert) + " -CAkey " + test::shell_quote(ca_key) +
                     " -set_serial 2 -extfile " + test::shell_quote(ext) + " -out " +
                     test::shell_quote(other.server_cert) + " 2>/dev/null");
  return other;
}

TEST_F(ChatSocketTest, OpeningFailuresNameTheirStepAndNeverTheAddress) {
  const std::string kOpen = "chat socket failed to open: ";
  const std::string secret = "secret-token";
  auto failure = [&](ChatSocketSettings s) {
    Run run = start(std::move(s), "public", secret);
    Result<void> result = run.get();
    EXPECT_FALSE(result);
    const std::string text = result ? "" : result.error();
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
    return text;
  };

  ChatSocketSettings plain = settings();
  plain.web_api_base = "http://127.0.0.1:1";
  EXPECT_EQ(failure(plain), kOpen + "invalid address: the scheme http is neither ws nor wss");

  const fs::path other_dir = dir() / "other";
  fs::create_directories(other_dir);
  test::TestOpensslWwwServer other(other_dir, other_host_certificate(ca(), other_dir));
  ChatSocketSettings wrong_host = settings();
  wrong_host.web_api_base = other.https_url("");
  EXPECT_EQ(failure(wrong_host), kOpen + "TLS handshake: certificate verify failed (SSL routines)");

  // A listener that never accepts: TCP connects into its backlog, TLS waits for ever.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  ChatSocketSettings silent = settings();
  silent.web_api_base = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  silent.socket.open_timeout = 300ms;
  const std::string timed_out = failure(silent);
  EXPECT_TRUE(timed_out.starts_with(kOpen)) << timed_out;
  EXPECT_NE(timed_out.find("time"), std::string::npos) << timed_out;

  service().script("/rest/chat/client", {{"upgrade", "status-200"}});
  EXPECT_EQ(failure(settings()),
            kOpen + "WebSocket handshake: The WebSocket handshake was declined by the remote peer");
  service().script("/rest/chat/client", {{"upgrade", "bad-accept"}});
  EXPECT_EQ(
      failure(settings()),
      kOpen + "WebSocket handshake: The WebSocket handshake Sec-WebSocket-Accept field is invalid");
  EXPECT_TRUE(service().ws_log().empty());
}

}  // namespace
}  // namespace qz::online
