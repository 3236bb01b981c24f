// Device detail of the largest realistic document against a bare parse and dump of the same
// bytes. The ratio of the two is the figure to watch; absolute times depend on the machine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <simdjson.h>

#include "operations/hosts.hpp"
#include "handlers/device_detail.hpp"
#include "service_harness.hpp"

namespace {

// ACSGATE_BENCH_DOCUMENT names another file holding one device document (bench/device_detail.sh
// passes the NBI's own bytes that way).
const std::string& documentBytes() {
  static const std::string bytes = [] {
    const char* path = std::getenv("ACSGATE_BENCH_DOCUMENT");
    if (!path || !*path) return testsupport::ReadFixture("huawei-eg8145x6.json");
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  return bytes;
}

void BM_BareParseAndDump(benchmark::State& state) {
  const std::string& bytes = documentBytes();
  for (auto _ : state) {
    json doc = json::parse(bytes);
    std::string out = doc.dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// What the handler did before reading the reply as a tape (and still does with a cached copy): decode, read the
// host rows, enrich and render the reply.
void BM_DeviceDetail(benchmark::State& state) {
  const std::string& bytes = documentBytes();
  const bool lite = state.range(0) != 0;
  for (auto _ : state) {
    json doc = json::parse(bytes);
    operations::HostList hosts = views::ExtractHosts(doc);
    std::string out = handlers::DetailReplyText(doc, hosts, lite);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// The floor: a parse of the same bytes that builds no node per value.
void BM_SimdjsonParse(benchmark::State& state) {
  const std::string list = "[" + documentBytes() + "]";
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(list).get(root)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(list.size()));
}

// What the handler does with the NBI's reply text since it reads it as a tape.
void BM_DeviceDetailTape(benchmark::State& state) {
  const std::string list = "[" + documentBytes() + "]";
  const bool lite = state.range(0) != 0;
  for (auto _ : state) {
    auto doc = TapeDocument::FirstObjectOf(list);
    json views = handlers::DetailViewDocument(*doc);
    operations::HostList hosts = views::ExtractHosts(views);
    std::string out = handlers::DetailReplyText(*doc, views, hosts, lite);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(list.size()));
}

}  // namespace

BENCHMARK(BM_SimdjsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceDetailTape)->Arg(0)->ArgName("lite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceDetailTape)->Arg(1)->ArgName("lite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareParseAndDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceDetail)->Arg(0)->ArgName("lite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceDetail)->Arg(1)->ArgName("lite")->Unit(benchmark::kMillisecond);
