// A child process for the verification's system-call test: runs the verification phase over the
// launcher tree in <base_dir> (store, "Vault", "Quor") with every spot-check draw pinned to 0.5,
// so a tree confirmed moments before is trusted whole. The expected hashes come from <list>, one
// "path blob" a line. Prints "hashed {n}" or the failure's text.
//
//   qz_verify_probe <base_dir> <list>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "patch/testing/phase_harness.h"
#include "patch/verify_worker_testing.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qz_verify_probe <base_dir> <list>\n");
    return 2;
  }
  std::map<std::string, std::string> expected;
  std::ifstream in(argv[2]);
  for (std::string path, blob; in >> path >> blob;)
    expected[path] = blob;
  qz::patch::ScopedSpotCheckDraw draw(0.5);
  qz::patch::testing::PhaseHarness harness(argv[1]);
  qz::patch::FileDecisions decisions;
  qz::Result<qz::patch::PhaseEnd> end = harness.verify(expected, decisions);
  if (!end) {
    std::printf("%s\n", end.error().c_str());
    return 1;
  }
  std::printf("hashed %llu\n", static_cast<unsigned long long>(decisions.hashed));
  return 0;
}
