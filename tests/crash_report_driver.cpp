// Prints the crash report of one dump to standard output, as the launcher builds it: the gzip
// bytes, nothing else. A failure is printed to standard error with status 1.
//
//   qz_crash_report_driver <dump> <launcher version> [<user> <host>]
//
// Without a user and a host the names are read as the launcher reads them. The crash-info key
// is the one the launcher is built with.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "crash/crash_report.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s <dump> <launcher version> [<user> <host>]\n", argv[0]);
    return 2;
  }
  qz::crash::AnalysisSettings settings;
  settings.identity = argc == 5 ? qz::crash::RedactionIdentity{argv[3], argv[4]}
                                : qz::crash::current_redaction_identity();
  const auto report = qz::crash::build_crash_report(argv[1], argv[2], settings);
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().c_str());
    return 1;
  }
  for (size_t done = 0; done < report->gzip.size();) {
    const ssize_t n = ::write(1, report->gzip.data() + done, report->gzip.size() - done);
    if (n <= 0)
      return 1;
    done += static_cast<size_t>(n);
  }
  return 0;
}
