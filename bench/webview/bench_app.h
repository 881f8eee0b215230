// What the webview benchmarks share: an application with the test stand-ins whose steps run on
// a driver thread while the main thread runs the loop, and figures from samples.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/gtk/testing/stand_ins.h"
#include "framework/gtk/webview_app.h"
#include "testing/temp_dir.h"

namespace qz::bench {

struct BenchApp {
  std::unique_ptr<TempDir> temp;
  std::filesystem::path dir;
  std::shared_ptr<framework::gtk::testing::StandInLog> log;
  std::unique_ptr<framework::gtk::WebviewApp> app;
};

// Starts the application; exits the program with a message when it cannot.
BenchApp start_app();
// Runs `steps` on a driver thread until they return, with the loop on this thread; then ends
// the application and removes its files.
void drive(BenchApp& bench, const std::function<void()>& steps);
// Runs `body` in the main window's page; exits the program when it fails.
nlohmann::json page(BenchApp& bench, const std::string& body);

struct Spread {
  double median_ms;
  double p99_ms;
};
// Median and 99th percentile of samples.

Spread spread(std::vector<double> samples_ms);

}  // namespace qz::bench
