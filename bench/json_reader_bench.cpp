// Speed of the JSON reader beside nlohmann's own parser, on the two loads it carries: a large
// manifest-like document (sorted and ordered members) and the small arguments object of a
// command call. Prints MB/s and ns per call.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "app/channel_arg.h"
#include "base/invoke_args.h"
#include "base/json_reader.h"
#include "base/json_record.h"

namespace {

// Collects a size from each parsed result, so the optimizer can't drop the parses as unused;
// main's exit status reads it at the end.
size_t sink = 0;

// Seconds per run of `f`, over `runs` runs.
template <class F>
double seconds_per_run(F f, int runs) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i)
    f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// The generator's fixed seed gives both parsers the same text on every run.
std::string manifest_like() {
  std::mt19937 rng(1);
  std::string text = R"({"version":3,"files":{)";
  for (int i = 0; i < 60000; ++i) {
    if (i > 0)
      text += ',';
    // The doubled backslash leaves a JSON escape in the key, so the parsers must decode it instead
    // of copying the key whole.
    text += "\"Data/Packs/pack_" + std::to_string(i % 97) + "/asset_\\u00e9" +
            std::to_string(rng()) + ".bin\":";
    // Two entries in three are 40-character strings; the rest, from i = 0 on, are small objects
    // with mixed value types.
    if (i % 3 != 0) {
      text += '"' + std::string(40, static_cast<char>('a' + i % 6)) + '"';
    } else {
      text += R"({"k":")" + std::string(64, 'f') + R"(","o":)" + std::to_string(rng()) +
              R"(,"e":[1.5e3,-2,true,null]})";
    }
  }
  return text + "}}";
}

}  // namespace

int main() {
  const std::string big = manifest_like();
  const double mb = static_cast<double>(big.size()) / 1e6;
  const double ours = seconds_per_run([&] { sink += qz::json::parse(big)->size(); }, 10);
  const double theirs = seconds_per_run([&] { sink += nlohmann::json::parse(big).size(); }, 10);
  std::printf("document of %.1f MB, sorted members:  reader %6.1f MB/s   nlohmann %6.1f MB/s\n", mb,
              mb / ours, mb / theirs);
  const double ours_ordered =
      seconds_per_run([&] { sink += qz::json::parse<nlohmann::ordered_json>(big)->size(); }, 10);
  // One run only: nlohmann's ordered object searches its members linearly on insertion, so 60000
  // keys cost about 1.8 billion key comparisons.
  const double theirs_ordered =
      seconds_per_run([&] { sink += nlohmann::ordered_json::parse(big).size(); }, 1);
  std::printf("document of %.1f MB, ordered members: reader %6.1f MB/s   nlohmann %6.1f MB/s\n", mb,
              mb / ours_ordered, mb / theirs_ordered);

  const std::string args =
      R"({"channel":{"path":"manifest.qzc","name":"Public","noPatch":false,"skipPatch":false,)"
      R"("virtualize":true,"sandbox":false},"onProgress":"__CHANNEL__:12"})";
  constexpr int kCalls = 200000;
  const double call = seconds_per_run(
      [&] {
        auto value = qz::json::parse(args);
        // `call` points into `value`, which must outlive both reads.
        const qz::CallArgs call{"start_patch", &*value};
        sink += qz::read_arg<qz::app::ChannelArg>(call, "channel")->path.size();
        sink += qz::read_arg<qz::ProgressChannelRef>(call, "onProgress")->id;
      },
      kCalls);
  const double theirs_call =
      seconds_per_run([&] { sink += nlohmann::json::parse(args).size(); }, kCalls);
  std::printf(
      "command arguments of %zu bytes: reader parse and read %.0f ns   nlohmann parse alone %.0f "
      "ns\n",
      args.size(), call * 1e9, theirs_call * 1e9);
  // Exits with 0 when sizes were collected, 1 if the sum is zero.
  return sink == 0;
}
