#include "base/http_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "testing/environment.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::http {
namespace {

using nlohmann::json;
using test::ScopedEnv;
using test::TestCa;
using test::TestWebServer;
namespace fs = std::filesystem;

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ca_ = new TestCa(TestCa::create(dir_->path()));
    fs::create_directories(root() / "files");
    std::string payload;
    for (int i = 0; i < 300'000; ++i)
      payload += static_cast<char>('a' + i % 26);
    std::ofstream(root() / "files/payload.bin", std::ios::binary) << payload;
    payload_ = new std::string(std::move(payload));
    server_ = new TestWebServer(root(), *ca_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete payload_;
    delete ca_;
    delete dir_;
  }

  static fs::path root() { return dir_->path() / "root"; }

  static Client client(ClientOptions options = {}) {
    options.extra_ca_file = ca_->ca_cert;
    auto made = Client::create(std::move(options));
    EXPECT_TRUE(made.has_value()) << made.error();
    return *made;
  }

  static json echo(const Response& r) { return json::parse(r.body); }

  static int tls_connections(const Client& c) {
    return echo(*c.send(Request::get(server_->https_url("/stats"))))["tls_connections"];
  }

  static inline TempDir* dir_ = nullptr;
  static inline TestCa* ca_ = nullptr;
  static inline std::string* payload_ = nullptr;
  static inline TestWebServer* server_ = nullptr;
};

TEST_F(HttpClientTest, GetsOverHttp2AndHttp11WithTheDefaultHeaders) {
  TestWebServer h1_server(root(), *ca_, /*http1_only=*/true);
  struct Case {
    const TestWebServer* server;
    const char* version;
  };
  for (Case c : {Case{server_, "2.0"}, Case{&h1_server, "1.1"}}) {
    auto r = client().send(Request::get(c.server->https_url("/echo")));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    json e = echo(*r);
    EXPECT_EQ(e["httpVersion"], c.version);
    EXPECT_EQ(e["method"], "GET");
    EXPECT_EQ(e["headers"]["accept"], "*/*");
    EXPECT_FALSE(e["headers"].contains("user-agent"));
    EXPECT_EQ(r->header("content-type"), "application/json");
    EXPECT_EQ(r->header("CONTENT-TYPE"), "application/json");

    auto file = client().send(Request::get(c.server->https_url("/files/payload.bin")));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->body, *payload_);
    EXPECT_EQ(file->content_length, payload_->size());
  }
}

TEST_F(HttpClientTest, SendsMethodsBodiesAndItsOwnHeaders) {
  std::vector<std::pair<std::string, std::string>> fields = {{"grant type", "a&b=c"},
                                                             {"x", "é*-._~"}};
  struct Case {
    Request request;
    const char* method;
    const char* body;
    const char* content_type;
  };
  std::string url = server_->https_url("/echo");
  Case cases[] = {
      {Request::post(url).json(json{{"k", "v"}}), "POST", R"({"k":"v"})", "application/json"},
      {Request::post(url).form(fields), "POST", "grant+type=a%26b%3Dc&x=%C3%A9*-._%7E",
       "application/x-www-form-urlencoded"},
      {Request{.method = Method::kPut, .url = url, .body = "put body"}, "PUT", "put body", ""},
      {Request{.method = Method::kPatch, .url = url, .body = "p"}, "PATCH", "p", ""},
      {Request{.method = Method::kDelete, .url = url}, "DELETE", "", ""},
      {Request::post(url), "POST", "", ""},
  };
  for (const Case& c : cases) {
    auto r = client().send(c.request);
    ASSERT_TRUE(r) << r.error();
    json e = echo(*r);
    EXPECT_EQ(e["method"], c.method);
    EXPECT_EQ(e["body"], c.body);
    EXPECT_EQ(e["headers"].value("content-type", ""), c.content_type);
    EXPECT_FALSE(e["headers"].contains("expect"));
  }

  auto head = client().send(
      Request{.method = Method::kHead, .url = server_->https_url("/files/payload.bin")});
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->content_length, payload_->size());

  auto own =
      client().send(Request::get(url).header("Accept", "application/json").header("X-Qz", "1"));
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(echo(*own)["headers"]["accept"], "application/json");
  EXPECT_EQ(echo(*own)["headers"]["x-qz"], "1");
}

TEST_F(HttpClientTest, StreamsBodiesWithTheAnnouncedLength) {
  struct Case {
    const char* path;
    std::optional<uint64_t> announced;
  };
  for (Case c : {Case{"/files/payload.bin", payload_->size()},
                 Case{"/chunked/files/payload.bin", std::nullopt}}) {
    std::string got;
    int pieces = 0;
    std::vector<std::optional<uint64_t>> announced;
    Request request = Request::get(server_->https_url(c.path));
    request.on_chunk = [&](std::span<const uint8_t> chunk, std::optional<uint64_t> total) {
      got.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      announced.push_back(total);
      ++pieces;
      return Result<void>{};
    };
    auto r = client().send(request);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(got, *payload_) << c.path;
    EXPECT_GT(pieces, 1);
    for (auto a : announced)
      EXPECT_EQ(a, c.announced) << c.path;
  }
}

TEST_F(HttpClientTest, ErrorAnswersNeverReachTheSinkAndReadAsStatusFailures) {
  Request request = Request::get(server_->https_url("/status/404"));
  bool sunk = false;
  request.on_chunk = [&](std::span<const uint8_t>, std::optional<uint64_t>) {
    sunk = true;
    return Result<void>{};
  };
  auto r = client().send(request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(sunk);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "status 404");

  struct Case {
    int status;
    std::string text;
  };
  for (const Case& c :
       {Case{404, "HTTP status client error (404 Not Found) for url ({})"},
        Case{503, "HTTP status server error (503 Service Unavailable) for url ({})"},
        Case{599, "HTTP status server error (599 <unknown status code>) for url ({})"},
        Case{200, ""}}) {
    std::string url = server_->https_url("/status/" + std::to_string(c.status));
    auto checked = error_for_status(*client().send(Request::get(url)));
    if (c.text.empty()) {
      EXPECT_TRUE(checked);
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), fmt::format(fmt::runtime(c.text), url));
  }
}

TEST(HttpStatusText, EveryRegisteredCodeHasItsPhraseAndOthersSayUnknown) {
  struct Case {
    long status;
    std::string text;
  };
  for (const Case& c :
       {Case{100, "100 Continue"}, Case{200, "200 OK"},
        Case{203, "203 Non-Authoritative Information"}, Case{226, "226 IM Used"},
        Case{302, "302 Found"}, Case{308, "308 Permanent Redirect"}, Case{400, "400 Bad Request"},
        Case{401, "401 Unauthorized"}, Case{418, "418 I'm a teapot"}, Case{425, "425 Too Early"},
        Case{451, "451 Unavailable For Legal Reasons"}, Case{503, "503 Service Unavailable"},
        Case{511, "511 Network Authentication Required"}, Case{306, "306 <unknown status code>"},
        Case{420, "420 <unknown status code>"}, Case{599, "599 <unknown status code>"},
        Case{999, "999 <unknown status code>"}})
    EXPECT_EQ(status_text(c.status), c.text);
}

TEST(HttpJsonBody, AnUnreadableBodyIsADecodingError) {
  auto body = [](std::string text) {
    Response r;
    r.status = 200;
    r.body = std::move(text);
    auto read = json_body<std::map<std::string, std::string>>(r);
    return read ? "ok" : read.error();
  };
  EXPECT_EQ(body(R"({"a":"b"})"), "ok");
  EXPECT_EQ(body(""), "error decoding response body: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(body("<html></html>"),
            "error decoding response body: expected value at line 1 column 1");
  EXPECT_EQ(body(R"({"a":1})"),
            "error decoding response body: invalid type: integer `1`, expected a string");
}

TEST_F(HttpClientTest, FollowsAtMostTenRedirects) {
  auto ten = client().send(Request::get(server_->https_url("/redirect/10")));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->body, "redirected");
  EXPECT_EQ(ten->url, server_->https_url("/redirect/0"));

  auto eleven = client().send(Request::get(server_->https_url("/redirect/11")));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), "error following redirect for url (" +
                                server_->https_url("/redirect/1") + "): too many redirects");

  auto none = client().send(Request::get(server_->https_url("/redirect/1")).no_redirects());
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->status, 302);
  EXPECT_EQ(none->header("location"), "/redirect/0");
}

TEST_F(HttpClientTest, RedirectsChangeMethodAndDropCredentialsLikeBrowsers) {
  auto via = [](int code, const std::string& to) {
    return server_->https_url("/redirect-to?code=" + std::to_string(code) + "&to=" + to);
  };
  struct Case {
    int code;
    const char* method;
    const char* body;
  };
  for (Case c : {Case{303, "GET", ""}, Case{302, "GET", ""}, Case{301, "GET", ""},
                 Case{307, "POST", "data"}, Case{308, "POST", "data"}}) {
    Request request = Request::post(via(c.code, "/echo"));
    request.body = "data";
    request.header("Content-Type", "text/plain");
    auto r = client().send(request);
    ASSERT_TRUE(r) << r.error();
    json e = echo(*r);
    EXPECT_EQ(e["method"], c.method) << c.code;
    EXPECT_EQ(e["body"], c.body) << c.code;
    EXPECT_EQ(e["headers"].contains("content-type"), std::string(c.body) != "") << c.code;
  }

  // Same origin keeps the Authorization header; another origin (the plain port) loses it.
  auto same = client().send(Request::get(via(302, "/echo")).header("Authorization", "Bearer t"));
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(echo(*same)["headers"]["authorization"], "Bearer t");
  auto other = client().send(
      Request::get(via(302, server_->http_url("/echo"))).header("Authorization", "Bearer t"));
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(echo(*other)["headers"].contains("authorization"));
}

TEST_F(HttpClientTest, HttpsOnlyRefusesPlainAddressesAndRedirectsToThem) {
  Request plain = Request::get(server_->http_url("/echo"));
  plain.https_only = true;
  auto direct = client().send(plain);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "error sending request for url (" + server_->http_url("/echo") +
                                "): the address is not https");

  Request redirected =
      Request::get(server_->https_url("/redirect-to?code=302&to=" + server_->http_url("/echo")));
  redirected.https_only = true;
  auto hop = client().send(redirected);
  ASSERT_FALSE(hop);
  EXPECT_EQ(hop.error(), "error sending request for url (" + server_->http_url("/echo") +
                             "): the address is not https");
}

TEST_F(HttpClientTest, TransportFailuresNameTheAddressAndTheCause) {
  ClientOptions quick{.low_speed_time = std::chrono::seconds(1)};
  uint16_t closed = test::free_port();
  std::string refused_url = "https://user:secret@127.0.0.1:" + std::to_string(closed) + "/x";
  auto untrusted = Client::create();
  ASSERT_TRUE(untrusted);
  Request timed = Request::get(server_->https_url("/stall-headers"));
  timed.timeout = std::chrono::milliseconds(1500);
  struct Case {
    Client client;
    Request request;
    std::string text;    // how the failure starts
    std::string also{};  // and what else it says
  };
  Case cases[] = {
      {client(), Request::get(refused_url),
       "error sending request for url (https://127.0.0.1:" + std::to_string(closed) +
           "/x): Failed to connect to 127.0.0.1 port " + std::to_string(closed)},
      {*untrusted, Request::get(server_->https_url("/echo")),
       "error sending request for url (" + server_->https_url("/echo") +
           "): SSL certificate problem: unable to get local issuer certificate"},
      {client(quick), Request::get(server_->https_url("/stall-headers")),
       "error sending request for url (" + server_->https_url("/stall-headers") +
           "): Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds"},
      {client(quick), Request::get(server_->https_url("/stall-body/files/payload.bin")),
       "error reading response body for url (" +
           server_->https_url("/stall-body/files/payload.bin") +
           "): Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds"},
      // The whole-request time-out may strike in the TLS handshake on a busy machine:
      // "Connection timed out after ..." then, else "Operation timed out after ...".
      {client(), timed,
       "error sending request for url (" + server_->https_url("/stall-headers") + "): ",
       "timed out after"},
      {client(), Request::get("ftp://127.0.0.1/x"),
       "error sending request for url (ftp://127.0.0.1/x): unsupported URL scheme \"ftp\""},
      {client(), Request::get("https://127.0.0.1:99999/x"),
       "error sending request for url (https://127.0.0.1:99999/x): "},
  };
  for (const Case& c : cases) {
    auto r = c.client.send(c.request);
    ASSERT_FALSE(r) << c.request.url;
    EXPECT_TRUE(r.error().starts_with(c.text)) << r.error();
    EXPECT_NE(r.error().find(c.also), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("secret"), std::string::npos);
    EXPECT_EQ(failed_reading_body(r.error()), c.text.starts_with("error reading response body"))
        << r.error();
  }
}

TEST_F(HttpClientTest, CallbacksCancelAndTheSinkErrorComesBackUnchanged) {
  std::atomic<bool> stop = false;
  Request stalled = Request::get(server_->https_url("/stall-headers"));
  stalled.cancelled = [&] { return stop.load(); };
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  auto cancelled = client().send(stalled);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "error sending request for url (" +
                                   server_->https_url("/stall-headers") + "): cancelled");

  Request refused = Request::get(server_->https_url("/files/payload.bin"));
  size_t received = 0;
  refused.on_chunk = [&](std::span<const uint8_t> chunk, std::optional<uint64_t>) {
    received += chunk.size();
    return fail("disk full");
  };
  auto r = client().send(refused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "disk full");
  EXPECT_LT(received, payload_->size());
}

TEST_F(HttpClientTest, ReusesConnectionsAndServesManyThreads) {
  Client c = client();
  int before = tls_connections(c);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(c.send(Request::get(server_->https_url("/echo"))));
  EXPECT_EQ(tls_connections(c), before);  // every request above rode the /stats connection

  std::atomic<int> good = 0;
  std::vector<std::thread> threads;
  Client copy = c;  // copies share the pool
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto r = copy.send(Request::get(server_->https_url("/files/payload.bin")));
        if (r && r->body == *payload_)
          ++good;
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(good, 40);
}

TEST_F(HttpClientTest, TakesProxiesFromTheEnvironmentIncludingUpperCaseHttpProxy) {
  TempDir proxy_dir;
  test::TestTinyproxy proxy(proxy_dir.path());
  std::string port = std::to_string(server_->https_port());
  {
    ScopedEnv env("HTTPS_PROXY", proxy.url());
    auto r = client().send(Request::get(server_->https_url("/echo")));
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(proxy.log_text().find("CONNECT 127.0.0.1:" + port), std::string::npos);
  }
  {
    ScopedEnv env("HTTP_PROXY", proxy.url());
    auto r = client().send(Request::get(server_->http_url("/echo")));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(echo(*r)["headers"].contains("via"));  // tinyproxy's mark
    EXPECT_NE(proxy.log_text().find("GET " + server_->http_url("/echo")), std::string::npos);
  }
  {
    ScopedEnv env("HTTP_PROXY", proxy.url());
    ScopedEnv no("NO_PROXY", "127.0.0.1");
    auto r = client().send(Request::get(server_->http_url("/echo?direct")));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(echo(*r)["headers"].contains("via"));
  }
  {
    ScopedEnv env("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(test::free_port()));
    auto r = client().send(Request::get(server_->http_url("/echo")));
    ASSERT_FALSE(r);  // the proxy named there is really used: it is down
    EXPECT_TRUE(r.error().starts_with("error sending request for url (" +
                                      server_->http_url("/echo") + "): "))
        << r.error();
  }
}

TEST_F(HttpClientTest, TheHeaderHookSeesTheAnswerBeforeItsBodyAndCanRefuseIt) {
  struct Case {
    std::string path;
    std::string refusal;  // what the hook answers; empty to take the answer
    long status;
    std::optional<uint64_t> length;
    bool body;
  };
  const std::vector<Case> cases = {
      {"/redirect/2", "", 200, std::nullopt, true},  // called once, for the final answer only
      {"/files/payload.bin", "", 200, payload_->size(), true},
      {"/chunked/files/payload.bin", "", 200, std::nullopt, true},
      {"/status/404", "", 404, std::nullopt, false},
      {"/files/payload.bin", "not this one", 200, payload_->size(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<long> heads;
    std::optional<uint64_t> length;
    size_t sunk_before_head = 0;
    size_t sunk = 0;
    Request request = Request::get(server_->https_url(c.path));
    request.on_headers = [&](const Response& head) -> Result<void> {
      heads.push_back(head.status);
      length = head.content_length;
      sunk_before_head = sunk;
      EXPECT_EQ(head.url, server_->https_url(c.path == "/redirect/2" ? "/redirect/0" : c.path));
      EXPECT_TRUE(head.body.empty());
      if (!c.refusal.empty())
        return fail(c.refusal);
      return {};
    };
    request.on_chunk = [&](std::span<const uint8_t> chunk, std::optional<uint64_t>) {
      sunk += chunk.size();
      return Result<void>{};
    };
    auto r = client().send(request);
    EXPECT_EQ(heads, std::vector<long>{c.status});
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(sunk_before_head, 0u);
    EXPECT_EQ(sunk > 0, c.body);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.refusal);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->status, c.status);
    }
  }
}

TEST_F(HttpClientTest, ABatchAnswersEachRequestAsSendWouldOverAtMostItsCapOfConnections) {
  TestWebServer h1_server(root(), *ca_, /*http1_only=*/true);
  Client c = client();
  const int before = tls_connections(c) + 1;  // the /stats request's own connection too
  // Over HTTP/1.1 each transfer in flight needs a connection of its own.
  Batch batch(c, 3);
  std::map<int, Result<Response>> outcomes;
  std::vector<std::string> paths;
  for (int i = 0; i < 24; ++i)
    paths.push_back(i % 8 == 7 ? "/redirect/2" : "/files/payload.bin");
  paths.push_back("/status/404");
  for (size_t i = 0; i < paths.size(); ++i)
    batch.add(Request::get(h1_server.https_url(paths[i])),
              [&, i](Result<Response> r) { outcomes.emplace(static_cast<int>(i), std::move(r)); });
  batch.add(Request::get("ftp://127.0.0.1/x"),
            [&](Result<Response> r) { outcomes.emplace(-1, std::move(r)); });
  batch.run();

  ASSERT_EQ(outcomes.size(), paths.size() + 1);
  for (size_t i = 0; i < paths.size(); ++i) {
    const Result<Response>& r = outcomes.at(static_cast<int>(i));
    ASSERT_TRUE(r) << r.error();
    if (paths[i] == "/status/404") {
      EXPECT_EQ(r->status, 404);
      continue;
    }
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, paths[i] == "/redirect/2" ? "redirected" : *payload_);
  }
  ASSERT_FALSE(outcomes.at(-1));
  EXPECT_EQ(outcomes.at(-1).error(),
            "error sending request for url (ftp://127.0.0.1/x): unsupported URL scheme \"ftp\"");
  int opened = echo(*c.send(Request::get(h1_server.https_url("/stats"))))["tls_connections"];
  EXPECT_LE(opened, 3 + 1);  // the batch's three, and this request's own
  EXPECT_GE(before, 1);
}

TEST_F(HttpClientTest, ABatchStartsDelayedRequestsInTimeAndTakesRequestsAddedByCallbacks) {
  Client c = client();
  Batch batch(c, 2);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::vector<std::pair<std::string, Clock::duration>> ended;
  auto note = [&](std::string name) {
    return [&, name](Result<Response> r) {
      EXPECT_TRUE(r) << r.error();
      ended.emplace_back(name, Clock::now() - start);
    };
  };
  batch.add(Request::get(server_->https_url("/echo")), note("late"),
            start + std::chrono::milliseconds(400));
  batch.add(Request::get(server_->https_url("/echo")), [&](Result<Response> r) {
    EXPECT_TRUE(r) << r.error();
    ended.emplace_back("first", Clock::now() - start);
    batch.add(Request::get(server_->https_url("/echo")), note("added"));
  });
  batch.run();
  std::map<std::string, Clock::duration> when(ended.begin(), ended.end());
  ASSERT_EQ(ended.size(), 3u);
  EXPECT_EQ(ended[0].first, "first");
  EXPECT_EQ(when.count("added"), 1u);
  EXPECT_GE(when.at("late"), std::chrono::milliseconds(400));
}

TEST_F(HttpClientTest, AStoppedBatchEndsWhatRunsAndWhatWaitsAtOnceAsCancelled) {
  Client c = client();
  Batch batch(c, 2);
  std::vector<std::string> texts;
  const std::string stalled = server_->https_url("/stall-headers");
  const std::string body = server_->https_url("/stall-body/files/payload.bin");
  auto record = [&](Result<Response> r) {
    ASSERT_FALSE(r);
    texts.push_back(r.error());
  };
  using Clock = std::chrono::steady_clock;
  // Two run, one waits for a place, one waits for its time. None would end by itself.
  bool body_started = false;
  Request body_request = Request::get(body);
  body_request.on_headers = [&](const Response&) -> Result<void> {
    body_started = true;
    return {};
  };
  batch.add(Request::get(stalled), record);
  batch.add(std::move(body_request), record);
  batch.add(Request::get(stalled), record);
  batch.add(Request::get(stalled), record, Clock::now() + std::chrono::hours(1));
  std::optional<Clock::time_point> stopped;
  batch.run([&] {
    if (body_started && !stopped)
      stopped = Clock::now();
    return stopped.has_value();
  });
  // Well within the client's low-speed abort, which would end the stalled ones with a failure.
  EXPECT_LT(Clock::now() - *stopped, std::chrono::seconds(20));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "error sending request for url (" + stalled + "): cancelled",
                       "error reading response body for url (" + body + "): cancelled",
                       "error sending request for url (" + stalled + "): cancelled",
                       "error sending request for url (" + stalled + "): cancelled",
                   }));
}

TEST_F(HttpClientTest, AMissingCaFileFailsTheClient) {
  auto made = Client::create({.extra_ca_file = dir_->path() / "none.pem"});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "failed to load CA file " + (dir_->path() / "none.pem").string() +
                              ": No such file or directory");
  std::ofstream(dir_->path() / "empty.pem") << "not a certificate\n";
  auto empty = Client::create({.extra_ca_file = dir_->path() / "empty.pem"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "failed to load CA file " + (dir_->path() / "empty.pem").string() +
                               ": no certificate in it");
}

}  // namespace
}  // namespace qz::http
