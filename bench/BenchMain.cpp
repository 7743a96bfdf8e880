// The benchmarks' entry point. Every table and counter file lives under a temporary root that
// is removed when the run ends, so a run leaves nothing behind. A benchmark whose check failed
// makes the run fail. The report takes the usual output options (--benchmark_format and the
// rest): the report that they select is wrapped, not replaced.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/TempRoot.h"

namespace {

/// The report that the command line selected, noting whether any benchmark stopped with an
/// error.
class CheckedReporter : public benchmark::BenchmarkReporter {
 public:
  explicit CheckedReporter(benchmark::BenchmarkReporter& report) : report_(report) {}

  bool ReportContext(Context const& context) override { return report_.ReportContext(context); }
  void ReportRuns(std::vector<Run> const& runs) override {
    for (Run const& run : runs) failed_ = failed_ || run.error_occurred;
    report_.ReportRuns(runs);
  }
  void Finalize() override { report_.Finalize(); }
  bool failed() const { return failed_; }

 private:
  benchmark::BenchmarkReporter& report_;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  TestSupport::TempRoot const root;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The library keeps the report it makes for the command line's format.
  CheckedReporter reporter(*benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}
