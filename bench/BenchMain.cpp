// The benchmarks' entry point. Every table and counter file lives under a temporary root that
// is removed when the run ends, so a run leaves nothing behind. A benchmark whose check failed
// makes the run fail.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/TempRoot.h"

namespace {

/// The console report, noting whether any benchmark stopped with an error.
class CheckedReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    for (Run const& run : runs) failed_ = failed_ || run.error_occurred;
    ConsoleReporter::ReportRuns(runs);
  }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  TestSupport::TempRoot const root;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CheckedReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}
