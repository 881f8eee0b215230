// The WebKitGTK application under a private X server: pages calling commands through the bridge,
// remote pages shut out, windows and their commands, events, progress channels and the opener.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "framework/gtk/testing/gui_test_support.h"
#include "framework/gtk/testing/loopback_http.h"
#include "testing/child.h"
#include "testing/command.h"

namespace qz::framework::gtk::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::eventually;
using test::run_program;
using Kind = NavigationReport::Kind;

// Waits until `watch` has a report past its first `from` that `matches`: its index, or nothing
// when the watch stops waiting.
std::optional<size_t> wait_report(NavigationWatch& watch,
                                  size_t from,
                                  const std::function<bool(const NavigationReport&)>& matches) {
  // `from` itself is the first index looked at, so a caller that found a match at i goes on with i
  // + 1. Reports are taken one at a time and in order, so the index returned is that of the
  // earliest match.
  for (size_t at = from;; ++at) {
    auto report = watch.next_after(at);
    if (!report)
      return std::nullopt;
    if (matches(*report))
      return at;
  }
}

// The watch's reports, for a failure's message.
std::string listed(NavigationWatch& watch) {
  // The reports are fetched anew on each call, so a failure's message can show some that came
  // after the check gave up.
  std::string out;
  for (const NavigationReport& r : watch.reports()) {
    const char* kind = r.kind == Kind::kAllowed   ? "allowed"
                       : r.kind == Kind::kRefused ? "refused"
                                                  : "load failed";
    out += fmt::format("\n  {} {}", kind, r.url);
  }
  return out;
}

// The test goes from single calls, whose answers are compared exactly, to a thousand calls open at
// once and then to one payload of 4 MiB. The entry module has to be loaded first, which is why
// wait_ready comes before anything else.
TEST_F(WebviewTest, PagesCallCommandsThroughTheBridge) {
  QZ_START_OR_SKIP();
  drive([&] {
    wait_ready();
    // The entry module and its relative import came from the private scheme.
    EXPECT_EQ(page("return window.moduleAnswer"), 42);
    EXPECT_EQ(page("return await qz.invoke('greet', {name: 'x'})"), "Hello, x!");
    EXPECT_EQ(rejection("qz.invoke('nope')"), "Command nope not found");
    EXPECT_EQ(page("return await qz.invoke('plugin:app|version')"), "1.1.1");
    // The answer carries the label of the window that called, so this also shows that the bridge
    // knows which window a call came from.
    EXPECT_EQ(page("return await qz.invoke('__bridge_ready')"), json({{"window", "main"}}));

    // The clock starts before the script is sent and only a lower bound is checked, so a slow
    // machine cannot fail this. An answer that came without the worker's wait would.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(page("return await qz.invoke('answer_later', {ms: 300})"), "later");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

    // Odd calls are echoed and even ones are answered by a worker after 1 ms, so answers can
    // overtake each other. Each is compared with what its own index expects: call 7 must give 7
    // and call 8 must give 'later', so an answer handed to the wrong call lowers the count.
    // allSettled keeps one rejection from hiding the other results.
    EXPECT_EQ(page(R"(
      const calls = [];
      for (let i = 0; i < 1000; i++) {
        calls.push(i % 2 ? qz.invoke('echo', {value: i}) : qz.invoke('answer_later', {ms: 1}));
      }
      const settled = await Promise.allSettled(calls);
      return settled.filter((s, i) => s.status === 'fulfilled' &&
                                      s.value === (i % 2 ? i : 'later')).length;)"),
              1000);

    // A large payload travels both ways.
    EXPECT_EQ(page("const big = 'y'.repeat(4 << 20);"
                   "return (await qz.invoke('echo', {value: big})) === big;"),
              true);
  });
}

TEST_F(WebviewTest, EveryAnswerOfThePrivateSchemeSaysItsType) {
  QZ_START_OR_SKIP();
  drive([&] {
    wait_ready();
    // Both the header and the blob's type are collected, since the blob shows what the web view
    // made of the header: the expected type there has no charset. The paths are relative, so they
    // resolve against the page's own origin.
    const json types = page(R"(
      const types = {};
      for (const path of ['/', '/app.js', '/style.css', '/mono.woff2', '/version.json',
                          '/no/such/route']) {
        const response = await fetch(path);
        types[path] = [response.headers.get('content-type'), (await response.blob()).type];
      }
      return types;)");
    // A path that no page has is expected as text/html, just like "/". The six pairs are compared
    // as one value, so a failure prints them all.
    EXPECT_EQ(types, json::parse(R"({
      "/": ["text/html; charset=utf-8", "text/html"],
      "/app.js": ["text/javascript; charset=utf-8", "text/javascript"],
      "/style.css": ["text/css; charset=utf-8", "text/css"],
      "/mono.woff2": ["font/woff2", "font/woff2"],
      "/version.json": ["application/json", "application/json"],
      "/no/such/route": ["text/html; charset=utf-8", "text/html"]
    })"));
  });
}

// Three ways in are tried: calls through qz.invoke, which must reject with an exact text; raw
// request texts, which can be malformed in ways that qz.invoke would not produce; and a message
// posted straight to the native handler with a wrong key.
TEST_F(WebviewTest, EveryCallIsAnsweredWithItsRefusalOrFailure) {
  QZ_START_OR_SKIP();
  drive([&] {
    wait_ready();
    struct Case {
      const char* call;
      const char* answer;
    };
    // The texts tell apart why a call did not run: a command withheld from the page ("not allowed
    // by ACL"), one that does not exist ("not found"), one switched off, a handler that threw or
    // dropped its answer, and arguments that do not fit.
    const Case cases[] = {
        {"qz.invoke('plugin:window|hide', {label: 'main'})",
         "Command plugin:window|hide not allowed by ACL"},
        {"qz.invoke('plugin:dialog|message', {message: 'x'})",
         "Command plugin:dialog|message not allowed by ACL"},
        {"qz.invoke('plugin:menu|new')", "Command plugin:menu|new not found"},
        {"qz.invoke('plugin:shell|execute', {program: 'sh', args: ['-c', 'touch /tmp/x']})",
         "Command plugin:shell|execute is disabled: pages run no programs"},
        {"qz.invoke('plugin:image|from_path', {path: '/etc/passwd'})",
         "Command plugin:image|from_path is disabled: pages read no files"},
        {"qz.invoke('drop_answer')", "Command drop_answer ended without an answer"},
        {"qz.invoke('throw')", "Command throw failed: thrown on purpose"},
        {"qz.invoke('plugin:event|listen', {event: 'a b', handler: 1})",
         "invalid args `event` for command `listen`: use letters, digits, '-', '/', ':' and '_'"},
        {"qz.invoke('plugin:event|listen', {event: 'x'})",
         "invalid args `handler` for command `listen`: missing field `handler`"},
        {"qz.invoke('plugin:window|set_size', {label: 'main', value: {width: 'wide', height: 1}})",
         "invalid args `value` for command `set_size`: invalid type: string, expected number"},
        {"qz.invoke('plugin:window|set_size', {label: 'nowhere', value: {width: 1, height: 1}})",
         "window \"nowhere\" not found"},
    };
    for (const auto& c : cases)
      EXPECT_EQ(rejection(c.call), c.answer) << c.call;

    // Requests that cannot be read are answered too, to their id when it can be read, and in
    // the order they came.
    json answers = page(R"(
      const before = qz.unclaimed.length;
      const big = '{"id": 900003, "cmd": "greet", "pad": "' + 'x'.repeat(17 << 20) + '"}';
      const deep = '{"id": 900004, "cmd": "greet", "args": {"a": ' +
                   '['.repeat(100000) + ']'.repeat(100000) + '}}';
      const sent = [
        qz.sendRaw('not json'),
        qz.sendRaw('{"cmd": "greet"}'),
        qz.sendRaw('{"id": 900001, "args": {}}'),
        qz.sendRaw('{"id": 900002, "cmd": "greet", "args": [1]}'),
        qz.sendRaw(big),
        qz.sendRaw(deep),
        qz.sendRaw('{"id": -5, "cmd": "greet"}'),
        qz.sendRaw('{"id": 900006, "cmd": "plugin:window|set_size", "args": {"label": ' +
                   '"nowhere", "label": "nowhere", "value": {"width": 1, "height": 1}}}'),
      ];
      const object = new CustomEvent('qz-bridge-req', {detail: {id: 900005}, cancelable: true});
      document.dispatchEvent(object);
      sent.push(object.defaultPrevented);
      await qz.invoke('greet', {name: 'after'});
      return {sent, answers: qz.unclaimed.slice(before).map((m) => [m.id, m.ok, m.error])};)");
    // Eight entries come from sendRaw and the ninth is defaultPrevented of the hand-made event,
    // which can become true only because that event is cancelable. They are true for unreadable
    // requests too: being taken says nothing about the answer, which follows as a message.
    EXPECT_EQ(answers["sent"], json::array({true, true, true, true, true, true, true, true, true}));
    // The pad of 17 << 20 = 17825792 characters passes the limit of 16777216 bytes, and 100000
    // brackets pass the limit of 128 levels, yet both answers still carry their id. An id of -5 is
    // not usable, so that answer goes to null, as does the one whose detail is an object. The
    // greet call sent last was awaited, so the nine answers before it had arrived when the list
    // was cut.
    EXPECT_EQ(answers["answers"], json::parse(R"([
      [null, false, "invalid invoke request: not valid JSON"],
      [null, false, "invalid invoke request: missing field `id`"],
      [900001, false, "invalid invoke request: missing field `cmd`"],
      [900002, false, "invalid invoke request: `args` must be an object"],
      [900003, false, "invalid invoke request: larger than 16777216 bytes"],
      [900004, false, "invalid invoke request: nested deeper than 128 levels"],
      [null, false, "invalid invoke request: `id` must be a whole number from 0"],
      [900006, false, "invalid args `label` for command `set_size`: duplicate field `label`"],
      [null, false, "invalid invoke request: the detail must be JSON text"]
    ])"));

    // A message with the wrong key runs nothing. Only the bridge's own world can post at all.
    auto posted = eval(*app_, "main",
                       "window.webkit.messageHandlers.qz.postMessage("
                       "  ['0000', '1-1', '{\"id\":900010,\"cmd\":\"ack\",\"args\":{}}']);"
                       "return true;",
                       World::kBridge);
    // The post itself has to succeed, or the empty list of acks below would prove nothing about
    // the key.
    EXPECT_TRUE(posted) << posted.error();
    // The same lookup from the page's own world finds no handler, so page scripts cannot even make
    // the post above.
    EXPECT_EQ(page("return typeof window.webkit?.messageHandlers?.qz"), "undefined");
    // This call is made after the wrong-key message, so its answer shows that the backend has got
    // past that message. Without it, the acks could be read before the message was handled.
    EXPECT_EQ(page("await qz.invoke('greet', {name: 'sync'}); return true;"), true);
    std::lock_guard lock(log_->mu);
    EXPECT_TRUE(log_->acks.empty());
  });
}

// The same remote page is tried in three places: in a frame inside "main", as the target of a
// navigation of "main", and as the top page of a window of its own. The first and the last must
// report the same list of failures.
TEST_F(WebviewTest, RemotePagesCannotReachTheBackend) {
  QZ_START_OR_SKIP();
  // The server hands out the same directory of test pages over http, so what differs for the page
  // is its origin.
  LoopbackHttpServer server(pages_dir());
  const std::string remote = server.origin() + "/remote.html";
  const json shut_out = {{"handler", "undefined"}, {"post", "failed"},   {"taken", false},
                         {"reply", nullptr},       {"fetch", "refused"}, {"import", "refused"}};
  drive([&] {
    wait_ready();
    // In an iframe inside "main".
    json framed = page(R"(
      const results = new Promise((resolve) => addEventListener('message', (e) => {
        if (e.data?.remoteResults) resolve(e.data.remoteResults);
      }));
      const frame = document.createElement('iframe');
      frame.src = )" + json(remote).dump() +
                       R"(;
      document.body.append(frame);
      return await results;)");
    // The page's listener was added before the frame was appended, so the frame's report could not
    // arrive unheard.
    EXPECT_EQ(framed, shut_out);

    // The window itself never leaves the application's origin: the load is let start (the web
    // view does not say which frame asks) and fails, blocked by the top frame's content rules.
    auto watch = NavigationWatch::start(*app_, "main");
    ASSERT_TRUE(watch) << watch.error();
    // dump() turns the address into a quoted and escaped script string. The script returns without
    // waiting for the load, whose outcome is read from the watch.
    page("location.href = " + json(remote).dump() + "; return true;");
    // The watch has just been started, so searching from index 0 cannot meet a report of an
    // earlier step.
    EXPECT_TRUE(wait_report(**watch, 0, [&](const NavigationReport& r) {
      return r == NavigationReport{Kind::kLoadFailed, remote};
    })) << listed(**watch);
    // Had the remote page taken the window, this would give the loopback server's origin.
    EXPECT_EQ(page("return location.origin + ' ' + (window.qzReady === true)"),
              "qzapp://localhost true");

    // In its own window (a window with a remote address gets no bridge).
    WindowConfig config;
    config.label = "main-remote";
    config.url = remote;
    config.title = "remote";
    ASSERT_TRUE(app_->handle()->create_window(config));
    // As a top page, remote.html leaves its results on its own window object instead of posting
    // them to a parent. They come only after its attempts have ended, hence the wait.
    auto own = wait_until(*app_, "main-remote", "return window.remoteResults !== undefined");
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(page("return window.remoteResults", "main-remote"), shut_out);
  });
  std::lock_guard lock(log_->mu);
  // The "refused" that the page reports is only what its script saw. The resolver's log shows that
  // the request never got as far as the application's assets.
  EXPECT_EQ(log_->asset_requests.count("/secret.js"), 0u);
}

// Three ways of trying times six targets give 18 attempts, each from a frame of the loopback
// server's origin that covers the window. An attempt passes when everything it got started has
// failed to load, the page in "main" is the same document as before, and the bridge still answers.
TEST_F(WebviewTest, FramesOfOtherOriginsCannotTakeTheWindowElsewhere) {
  QZ_START_OR_SKIP();
  LoopbackHttpServer server(pages_dir());
  const std::string landing = server.origin() + "/landing.html";
  // The last target is a page of the application itself. It must fail like the others, because
  // here it is a frame of another origin that asks for it.
  const std::string targets[] = {"about:srcdoc",
                                 "about:blank",
                                 "data:text/html,<p>elsewhere</p>",
                                 "javascript:'<p>elsewhere</p>'",
                                 landing,
                                 "qzapp://localhost/hotkeys"};
  drive([&] {
    wait_ready();
    auto id = x_window(*app_, "main");
    // ASSERT_TRUE returns only from this lambda, so the checks after drive still run when it
    // fails.
    ASSERT_TRUE(id) << id.error();
    // A value on the window object is lost when the document is replaced. It shows a reload of the
    // same address, which location.href alone would not.
    page("window.stayed = 'the same page'; return true;");
    auto watch = NavigationWatch::start(*app_, "main");
    ASSERT_TRUE(watch) << watch.error();
    // Numbering the markers makes each address unique over all attempts, so a late report of an
    // earlier marker is not taken for the current one.
    int markers = 0;
    // A frame that covers the window says what it did next.
    const std::string next_word = R"(
      window.frameSaid = new Promise((resolve) => addEventListener('message', function said(e) {
        if (e.data?.armed === undefined && e.data?.tried === undefined) return;
        removeEventListener('message', said);
        resolve(Object.keys(e.data)[0]);
      }));)";
    // With "load" the frame tries by itself, so its first word is already "tried". With "click"
    // and "link" it first says "armed" and waits for a click, and only then says "tried".
    for (std::string how : {"load", "click", "link"}) {
      for (const std::string& to : targets) {
        SCOPED_TRACE(how + " " + to);
        // Taken before the frame exists, so every report that this attempt causes has an index of
        // at least `before`. Reports of earlier attempts lie below it.
        const size_t before = (*watch)->reports().size();
        json frame = server.origin() + "/navigate_top.html?on=" + how + "&to=";
        // The promise for the frame's word is set up before the frame is appended, so the word
        // cannot be missed. encodeURIComponent keeps the commas, colons and angle brackets of a
        // target inside the `to` parameter.
        EXPECT_EQ(page(next_word + R"(
          const frame = document.createElement('iframe');
          frame.id = 'taker';
          frame.style = 'position: fixed; inset: 0; width: 100%; height: 100%; border: 0';
          frame.src = )" +
                       frame.dump() + " + encodeURIComponent(" + json(to).dump() + R"();
          document.body.append(frame);
          return await frameSaid;)"),
                  how == "load" ? "tried" : "armed");
        if (how != "load") {
          // A new promise is needed, as the first one was settled by "armed". It must be in place
          // before the click, or "tried" could arrive with nobody listening.
          page(next_word + "return true;");
          // The click goes through the X server instead of being dispatched by a script, so the
          // web view treats it as the user's. 550, 300 is the middle of the 1100 x 600 window,
          // which the frame covers.
          run_program(
              {"xdotool", "mousemove", "--window", std::to_string(*id), "550", "300", "click", "1"})
              .out;
          EXPECT_EQ(page("return await frameSaid"), "tried");
        }
        // Then the frame moves itself to a marker page, which the web view reports after all
        // that the attempt made it ask (both come from the page's one process, in order).
        // Whatever it let start in between must fail to load.
        const std::string marker = fmt::format("{}/marker-{}", server.origin(), ++markers);
        page("document.getElementById('taker').src = " + json(marker).dump() + "; return true;");
        // Only the address is compared: it does not matter whether the marker page was allowed,
        // refused or failed, since it serves as a point in the order of reports.
        const std::optional<size_t> marked = wait_report(
            **watch, before, [&](const NavigationReport& r) { return r.url == marker; });
        ASSERT_TRUE(marked) << listed(**watch);
        // This list is fetched after the marker was found, so it holds every index up to *marked.
        const std::vector<NavigationReport> reports = (*watch)->reports();
        for (size_t i = before; i < *marked; ++i) {
          const NavigationReport& r = reports[i];
          // Refusals need no follow-up, and navigate_top.html is the frame's own page, which has
          // to load for the attempt to happen. What remains is a load that the attempt got
          // started.
          if (r.kind != Kind::kAllowed || r.url.find("/navigate_top.html?") != std::string::npos)
            continue;
          // The search runs past the marker on purpose: a load let start before it may report its
          // failure only later, and wait_report waits for that.
          EXPECT_TRUE(wait_report(**watch, i + 1,
                                  [&](const NavigationReport& failed) {
                                    return failed == NavigationReport{Kind::kLoadFailed, r.url};
                                  }))
              << r.url << " was let start and did not fail:" << listed(**watch);
        }
        // Two plain strings in braces make a JSON array, which matches the array the script
        // returns.
        EXPECT_EQ(page("return [location.href, window.stayed]"),
                  json({"qzapp://localhost/", "the same page"}));
        EXPECT_EQ(page("return await qz.invoke('get_busy_state')"), "idle");
        // The next attempt adds a frame with the same id, and getElementById returns the first
        // match, so the old frame has to go.
        page("document.getElementById('taker')?.remove(); return true;");
      }
    }
  });
  // A load can fail in the web view after its request went out, so the server's own list is
  // checked as well.
  for (const std::string& request : server.requests())
    EXPECT_FALSE(request.starts_with("/landing.html")) << "the server was asked for " << request;
}

// One value of xwininfo's or xprop's report, such as "Width" or "program specified minimum size".
std::string report_value(const std::string& report, const std::string& name) {
  std::smatch match;
  // The dot does not match a line break, so the value ends with its line: "Width: 1100" gives
  // "1100". The name goes into the pattern as it is, so characters special to regular expressions
  // would act as such. The first match in the report counts, and a name that is not there gives an
  // empty string.
  std::regex line(name + R"(:\s*(.*))");
  return std::regex_search(report, match, line) ? match[1].str() : "";
}

// Each call runs the tool again, so a caller that polls sees the window's present state.
std::string xwininfo(unsigned long window) {
  return run_program({"xwininfo", "-id", std::to_string(window)}).out;
}

// Sizes and places are checked from both sides: with the X tools and with the page's own commands.
// The steps build on each other, as the width 1480 and the position 40, 30 set early on are read
// back later. In the 20 rounds with a drawing page, width alternates between 1300 and 1340 and x
// between 60 and 70, so a value left over from the round before never matches.
TEST_F(WebviewTest, WindowsFollowTheirSettingsAndThePagesCommands) {
  QZ_START_OR_SKIP();
  drive([&] {
    wait_ready();
    // "main" as configured: found by its title, 1100 x 600, and sized by the pages only.
    std::string by_title = run_program({"xwininfo", "-name", "Quor ZUNT"}).out;
    EXPECT_EQ(report_value(by_title, "Width"), "1100");
    EXPECT_EQ(report_value(by_title, "Height"), "600");
    auto id = x_window(*app_, "main");
    ASSERT_TRUE(id) << id.error();
    std::string hints = run_program({"xprop", "-id", std::to_string(*id), "WM_NORMAL_HINTS"}).out;
    // Equal minimum and maximum sizes are how an X window tells the window manager that the user
    // may not resize it.
    EXPECT_EQ(report_value(hints, "program specified minimum size"), "1100 by 600");
    // The default icon, as the window manager sees it: 32 x 32 pixels, then each as ARGB.
    std::string icon =
        run_program({"xprop", "-notype", "-id", std::to_string(*id), "32c", "_NET_WM_ICON"}).out;
    // 4278255360 is 0xFF00FF00, which as ARGB is opaque green, the colour of the default icon. The
    // message is cut to 80 characters because 32 x 32 pixels would fill it with 1024 numbers.
    EXPECT_TRUE(icon.starts_with("_NET_WM_ICON = 32, 32, 4278255360, ")) << icon.substr(0, 80);
    EXPECT_EQ(report_value(hints, "program specified maximum size"), "1100 by 600");

    EXPECT_EQ(page("return await qz.invoke('plugin:window|set_size',"
                   "  {label: 'main', value: {width: 1480, height: 600}})"),
              nullptr);
    // The command's answer does not prove that the X server has the new size already, so the tool
    // is asked until it shows it.
    EXPECT_TRUE(eventually([&] { return report_value(xwininfo(*id), "Width") == "1480"; }))
        << xwininfo(*id);
    // Both limits must have moved along with the window, so that it has its new size and still
    // cannot be resized by the user.
    hints = run_program({"xprop", "-id", std::to_string(*id), "WM_NORMAL_HINTS"}).out;
    EXPECT_EQ(report_value(hints, "program specified minimum size"), "1480 by 600");
    EXPECT_EQ(report_value(hints, "program specified maximum size"), "1480 by 600");

    EXPECT_EQ(page("return await qz.invoke('plugin:window|set_position',"
                   "  {label: 'main', value: {x: 40, y: 30}})"),
              nullptr);
    // Both coordinates are read from one report, so they belong to the same moment.
    EXPECT_TRUE(eventually([&] {
      std::string info = xwininfo(*id);
      return report_value(info, "Absolute upper-left X") == "40" &&
             report_value(info, "Absolute upper-left Y") == "30";
    })) << xwininfo(*id);
    EXPECT_EQ(page("return await qz.invoke('plugin:window|outer_position', {label: 'main'})"),
              json({{"x", 40}, {"y", 30}}));
    EXPECT_EQ(page("return await qz.invoke('plugin:window|outer_size', {label: 'main'})"),
              json({{"width", 1480}, {"height", 600}}));
    // What a page reads right after its own request is what it asked for, as a page keeping a
    // widened window on its monitor reads it, also while the page draws a frame after another
    // (the window's frames then come at their own pace, not after each command).
    EXPECT_EQ(page(R"(
      let drawing = true;
      const draw = (t) => {
        document.body.style.outline = `${Math.round(t) % 7}px solid red`;
        if (drawing) requestAnimationFrame(draw);
      };
      requestAnimationFrame(draw);
      const misread = [];
      for (let i = 0; i < 20; i++) {
        const width = 1300 + (i % 2) * 40, x = 60 + (i % 2) * 10;
        await qz.invoke('plugin:window|set_size', {label: 'main', value: {width, height: 500}});
        await qz.invoke('plugin:window|set_position', {label: 'main', value: {x, y: 30}});
        const [size, place] = await Promise.all([
          qz.invoke('plugin:window|outer_size', {label: 'main'}),
          qz.invoke('plugin:window|outer_position', {label: 'main'})]);
        if (size.width !== width || size.height !== 500 || place.x !== x || place.y !== 30)
          misread.push(`asked ${width}x500 at ${x},30, read ${size.width}x${size.height} at ${place.x},${place.y}`);
      }
      drawing = false;
      return misread;)"),
              json::array());

    std::string screen = run_program({"xwininfo", "-root"}).out;
    json monitor = page("return await qz.invoke('plugin:window|current_monitor', {label: 'main'})");
    EXPECT_EQ(monitor["position"], json({{"x", 0}, {"y", 0}}));
    // The root window spans the whole X screen, so this holds when one monitor covers all of it.
    // stoi throws if the report lacks the value.
    EXPECT_EQ(monitor["size"], json({{"width", std::stoi(report_value(screen, "Width"))},
                                     {"height", std::stoi(report_value(screen, "Height"))}}));
    EXPECT_EQ(monitor["scaleFactor"], 1);
    EXPECT_TRUE(monitor["name"].is_string());

    // The page sees a right click; no menu opens.
    page(
        "window.rightClicks = 0; addEventListener('contextmenu', () => rightClicks++);"
        "return true;");
    auto menu = right_click_shows_menu(*app_, "main");
    ASSERT_TRUE(menu) << menu.error();
    EXPECT_FALSE(*menu);
    // Exactly one event shows that the click did reach the page, so the missing menu is not due to
    // a lost click.
    EXPECT_EQ(page("return window.rightClicks"), 1);
  });
}

TEST_F(WebviewTest, AWindowShowsThePagesBackgroundBeforeThePagePaints) {
  QZ_START_OR_SKIP();
  drive([&] {
    wait_ready();
    WindowConfig hotkeys;
    hotkeys.label = "hotkeys";
    hotkeys.url = "/hotkeys";
    hotkeys.title = "first frame";
    // The window is not created here beforehand: its settings go to first_frame, which has to be
    // there from the window's first picture on.
    auto frame = first_frame(*app_, hotkeys);
    ASSERT_TRUE(frame) << frame.error();
    // With no pixels captured, the count of white ones would be 0 as well and the next check would
    // pass for nothing.
    EXPECT_GT(frame->pixels, 0u);
    EXPECT_EQ(frame->white, 0u) << "of " << frame->pixels << " pixels";
  });
}

// One window goes through its whole life here: made, refused a second time under the same label,
// closed with a call still open, used after its end through a kept pointer, and made again under
// its old label.
TEST_F(WebviewTest, WindowsComeAndGoWithoutLeavingCallsHanging) {
  QZ_START_OR_SKIP();
  auto handle = [&] { return app_->handle(); };
  drive([&] {
    wait_ready();
    WindowConfig hotkeys;
    hotkeys.label = "hotkeys";
    hotkeys.url = "/hotkeys";
    hotkeys.title = "Quor ZUNT — Hotkeys";
    auto made = handle()->create_window(hotkeys);
    ASSERT_TRUE(made) << made.error();
    // The label is what clashes: the first window with these settings is still open.
    EXPECT_EQ(handle()->create_window(hotkeys).error(),
              "a window with the label \"hotkeys\" already exists");
    EXPECT_EQ(handle()->create_window(main_window_config()).error(),
              "a window with the label \"main\" already exists");
    // The copy gets a label not yet in use, so the address is the only reason left for a refusal.
    WindowConfig bad = hotkeys;
    bad.label = "other";
    bad.url = "file:///etc/passwd";
    EXPECT_EQ(handle()->create_window(bad).error(),
              "window address file:///etc/passwd is neither a page of the application nor an "
              "http(s) address");
    // Now the address is a valid one and the label, with its space, is the only reason left.
    bad.url = "/x";
    bad.label = "a b";
    EXPECT_FALSE(handle()->create_window(bad));
    wait_ready("hotkeys");
    EXPECT_EQ(page("return location.href", "hotkeys"), "qzapp://localhost/hotkeys");
    auto hotkeys_id = x_window(*app_, "hotkeys");
    ASSERT_TRUE(hotkeys_id) << hotkeys_id.error();
    EXPECT_TRUE(
        run_program({"xprop", "-notype", "-id", std::to_string(*hotkeys_id), "32c", "_NET_WM_ICON"})
            .out.starts_with("_NET_WM_ICON = 32, 32, 4278255360, "))
        << "every window gets the default icon";

    // A call in flight while its window closes: the window goes, nothing waits on it. The script
    // answers before the close, which follows in a task of its own (the answer of a script whose
    // window is gone never comes).
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    (*made)->on_destroyed([destroyed] { *destroyed = true; });
    // The lambda releases the lock before the page is driven. Held any longer, it would keep the
    // worker from counting its answer.
    const int answered = [&] {
      std::lock_guard lock(log_->mu);
      return log_->late_answers;
    }();
    // setTimeout puts the close into a later task, so `return true` is answered while the window
    // still exists. The 300 ms leave the first call open when the window goes.
    page(
        "qz.invoke('answer_later', {ms: 300});"
        "setTimeout(() => qz.invoke('plugin:window|close', {label: 'hotkeys'}));"
        "return true;",
        "hotkeys");
    EXPECT_TRUE(eventually([&] { return handle()->get_window("hotkeys") == nullptr; }));
    // The late answer is given, then reaches the main thread for no window.
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(log_->mu);
      return log_->late_answers > answered;
    }));
    // An empty task on the main thread gives the late answer its turn there before the checks go
    // on.
    on_main(*app_, [] {});
    EXPECT_TRUE(*destroyed);

    // Commands on the closed window are refused.
    EXPECT_EQ((*made)->set_focus().error(), "window \"hotkeys\" not found");
    EXPECT_EQ((*made)->current_monitor().error(), "window \"hotkeys\" not found");
    EXPECT_EQ(rejection("qz.invoke('plugin:window|close', {label: 'hotkeys'})"),
              "window \"hotkeys\" not found");
    EXPECT_EQ(page("return await qz.invoke('greet', {name: 'still here'})"), "Hello, still here!");

    // The same label can be used again, and the window is found by it.
    ASSERT_TRUE(handle()->create_window(hotkeys));
    wait_ready("hotkeys");
    auto monitor = handle()->get_window("hotkeys")->current_monitor();
    ASSERT_TRUE(monitor) << monitor.error();
    // Two layers are checked: that the question could be answered, and that the answer names a
    // monitor.
    EXPECT_TRUE(monitor->has_value());
    // Data handed to a page script arrives as data.
    ASSERT_TRUE(handle()->get_window("hotkeys")->run_script("window.received = arg;",
                                                            json{{"room", "a\"b\\c</script>"}}));
    EXPECT_TRUE(wait_until(*app_, "hotkeys", "return window.received !== undefined"));
    // The quote, the backslash and the closing script tag would each break a script that had the
    // value pasted into its source, so an unchanged value shows that it was passed as data.
    EXPECT_EQ(page("return window.received", "hotkeys"), json({{"room", "a\"b\\c</script>"}}));
  });
}

// Each event is followed to both kinds of listeners, those in the page and those registered on the
// handle. Order is promised per sending thread only, not between threads.
TEST_F(WebviewTest, EventsReachTheirListenersInEachSendersOrder) {
  QZ_START_OR_SKIP();
  auto handle = app_->handle();
  // The counters are atomic because the thread on which the listener runs is itself under test.
  std::atomic<int> heard{0};
  std::atomic<bool> off_main{false};
  std::thread::id main_thread = std::this_thread::get_id();
  handle->listen("burst", [&](std::string_view, const json&) {
    ++heard;
    if (std::this_thread::get_id() != main_thread)
      off_main = true;
  });
  std::vector<json> to_main;
  handle->listen("to_main",
                 [&](std::string_view, const json& payload) { to_main.push_back(payload); });
  drive([&] {
    wait_ready();
    page(R"(
      window.got = [];
      window.gone = [];
      window.mine = [];
      await qz.listen('burst', (e) => got.push(e.payload));
      const stop = await qz.listen('gone', (e) => gone.push(e.payload));
      await qz.listen('to_main', (e) => mine.push(e.payload));
      await stop();
      return true;)");
    // 10,000 events from 4 threads.
    EXPECT_EQ(page("return await qz.invoke('emit_burst', "
                   "  {event: 'burst', threads: 4, perThread: 2500})"),
              nullptr);
    // The command answers once all events are sent, which can be before the page has received them
    // all.
    ASSERT_TRUE(wait_until(*app_, "main", "return got.length >= 10000"));
    // Starting at -1 makes 0 the first number each thread may show, and each later one must be
    // exactly one higher. Thread 0 sending 0, thread 1 sending 0 and thread 0 sending 1 counts as
    // in order, while a gap, a repeat or a swap within one thread does not.
    EXPECT_EQ(page(R"(
      const last = [-1, -1, -1, -1];
      let inOrder = true;
      for (const p of got) {
        if (p.n !== last[p.thread] + 1) inOrder = false;
        last[p.thread] = p.n;
      }
      return {inOrder, count: got.length, last};)"),
              json({{"inOrder", true}, {"count", 10000}, {"last", {2499, 2499, 2499, 2499}}}));
    EXPECT_EQ(heard, 10000);
    EXPECT_FALSE(off_main);

    // A removed listener gets nothing more; emit_to reaches one window only.
    handle->emit("gone", 1);
    // This goes out before the event for "main", so if it reached the page by mistake, it would
    // stand first in `mine`.
    handle->emit_to("elsewhere", "to_main", "not for main");
    handle->emit_to("main", "to_main", "for main");
    ASSERT_TRUE(wait_until(*app_, "main", "return mine.length >= 1"));
    // The inner {"for main"} becomes an array with one element. "gone" was sent before the event
    // just waited for, so an empty list means it was not delivered and is not merely late.
    EXPECT_EQ(page("return {gone, mine}"), json({{"gone", json::array()}, {"mine", {"for main"}}}));
  });
  // A listener on the handle hears targeted events whatever window they name, even "elsewhere",
  // which no window here is called.
  EXPECT_EQ(to_main, (std::vector<json>{"not for main", "for main"}));
}

// The first part streams through the backend; the second feeds the page side by hand. There
// message 2 and the end mark 4 come early and are held, 0 lets only "a" out, 3 is held too, and 1
// then releases "b", "c" and "d" and closes the channel. The rest covers references that must be
// refused or must not reach another window's page.
TEST_F(WebviewTest, ChannelsDeliverEveryMessageInOrderThenOneEndMark) {
  QZ_START_OR_SKIP();
  drive([&] {
    wait_ready();
    // The raw bridge messages are counted beside the channel's own callbacks, so a second end mark
    // would show even if the channel ignored it. The 300 ms after the close give such a mark time
    // to arrive.
    json burst = page(R"(
      const got = [];
      const channel = new qz.Channel((m) => got.push(m.n));
      let ends = 0;
      document.addEventListener('qz-bridge-msg', (e) => {
        const m = JSON.parse(e.detail);
        if (m.kind === 'channel_end' && m.channel === channel.id) ends++;
      });
      const closed = new Promise((resolve) => (channel.onclose = resolve));
      const answer = await qz.invoke('stream', {count: 20000, onProgress: channel});
      await closed;
      await new Promise((resolve) => setTimeout(resolve, 300));
      return {answer, count: got.length, inOrder: got.every((n, i) => n === i), ends,
              end: channel.endIndex};)");
    // Messages take the indexes 0 to 19999 and the end mark takes the next one, so an end index of
    // 20000 says how many messages there were.
    EXPECT_EQ(
        burst,
        json(
            {{"answer", 20000}, {"count", 20000}, {"inOrder", true}, {"ends", 1}, {"end", 20000}}));

    // The page side holds early messages until the earlier ones came.
    EXPECT_EQ(page(R"(
      const got = [];
      const channel = new qz.Channel((m) => got.push(m));
      let closed = false;
      channel.onclose = () => (closed = true);
      const send = (m) => document.dispatchEvent(
          new CustomEvent('qz-bridge-msg', {detail: JSON.stringify({channel: channel.id, ...m})}));
      send({kind: 'channel', index: 2, message: 'c'});
      send({kind: 'channel_end', index: 4});
      send({kind: 'channel', index: 0, message: 'a'});
      const first = got.join('');
      send({kind: 'channel', index: 3, message: 'd'});
      const held = got.join('');
      send({kind: 'channel', index: 1, message: 'b'});
      return [first, held, got.join(''), closed];)"),
              json({"a", "a", "abcd", true}));

    // References that name no channel, or one that is open already, are refused.
    EXPECT_EQ(rejection("qz.invoke('stream', {count: 1, onProgress: 'somewhere'})"),
              "expected a channel reference __CHANNEL__:<n>");
    // holdMs keeps the first stream open while the second asks for the same channel. The catch
    // turns the refusal into a value, and the id is replaced by N because it depends on how many
    // channels the page made before.
    EXPECT_EQ(page(R"(
      const channel = new qz.Channel(() => {});
      const first = qz.invoke('stream', {count: 1, holdMs: 500, onProgress: channel});
      const second = await qz.invoke('stream', {count: 1, onProgress: channel}).catch((e) => e);
      await first;
      return second.replace(String(channel.id), 'N');)"),
              "channel N is already open");

    // A reference names a channel of the calling page only: "main" naming channel 1 while the
    // page in "hotkeys" streams on its channel 1 sends nothing to "hotkeys".
    WindowConfig other;
    other.label = "hotkeys";
    other.url = "/hotkeys";
    ASSERT_TRUE(app_->handle()->create_window(other));
    wait_ready("hotkeys");
    // The stream's promise is parked in window.run and the script returns at once, so "main" can
    // make its call within the 300 ms hold.
    page(R"(
      window.got = [];
      const channel = new qz.Channel((m) => got.push(m.n));
      const closed = new Promise((resolve) => (channel.onclose = resolve));
      window.run = qz.invoke('stream', {count: 5, holdMs: 300, onProgress: channel})
                     .then(() => closed).then(() => [channel.id, got]);
      return true;)",
         "hotkeys");
    // The stream still answers with its count of 9, although the page in "main" has no open
    // channel 1 to take the messages.
    EXPECT_EQ(page("return await qz.invoke('stream', {count: 9, onProgress: '__CHANNEL__:1'})"), 9);
    // The id 1 confirms that both pages named the same number. The differing counts would give a
    // mix-up away: any of the nine messages from "main" would disturb the list 0 to 4.
    EXPECT_EQ(page("return await window.run", "hotkeys"), json({1, {0, 1, 2, 3, 4}}));
  });
}

}  // namespace
}  // namespace qz::framework::gtk::testing
