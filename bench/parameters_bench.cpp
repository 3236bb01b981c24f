// The flat parameter listing of a realistic document: the work of one request once the
// document has arrived (decode, flatten, optional search, reply text), per request and per
// parameter listed.
#include <benchmark/benchmark.h>

#include "handlers/device_handler.hpp"
#include "service_harness.hpp"

namespace {

void BM_ParameterListing(benchmark::State& state) {
  static const std::string bytes = testsupport::ReadFixture("huawei-eg8145x6.json");
  std::size_t rowsListed = 0;
  for (auto _ : state) {
    json doc = json::parse(bytes);
    ordered_json rows = ordered_json::array();
    handlers::flattenTR069Node("", doc, rows);
    rowsListed = rows.size();
    ordered_json reply;
    reply["data"] = std::move(rows);
    reply["success"] = true;
    std::string out = JSONText(reply);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["parameters"] = static_cast<double>(rowsListed);
  state.counters["per_parameter"] = benchmark::Counter(static_cast<double>(rowsListed) * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_ParameterListing)->Unit(benchmark::kMillisecond);
