// acs-sim: serves the demo devices (and any documents given with --load) on an NBI port
// until killed.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "simulator.hpp"

namespace {

[[noreturn]] void usage(int status) {
  std::cerr << "usage: acs-sim [--host 127.0.0.1] [--port 7557] [--load device.json]... [--no-demo] [--slow-ms N] [--pending]\n";
  std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  acssim::Options options;
  options.port = 7557;
  std::vector<std::string> files;
  bool demo = true;
  bool pending = false;
  long slowMs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(2);
      return argv[++i];
    };
    if (arg == "--host") {
      options.host = value();
    } else if (arg == "--port") {
      std::string v = value();
      char* end = nullptr;
      long port = std::strtol(v.c_str(), &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) usage(2);
      options.port = static_cast<uint16_t>(port);
    } else if (arg == "--load") {
      files.push_back(value());
    } else if (arg == "--slow-ms") {
      slowMs = std::strtol(value().c_str(), nullptr, 10);
    } else if (arg == "--pending") {
      pending = true;  // every device leaves its tasks pending, as when it never answers
    } else if (arg == "--no-demo") {
      demo = false;
    } else if (arg == "-h" || arg == "--help") {
      usage(0);
    } else {
      usage(2);
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the serving threads inherit the mask

  acssim::Simulator sim(options);
  try {
    std::vector<std::string> ids;
    if (demo) {
      ids = sim.LoadDemoDevices();
      // A ping or speed test takes a few seconds on a real line; the page polls meanwhile.
      for (const auto& id : ids) sim.SetDiagnosticsRun(id, acssim::DiagnosticsRun{.runTime = std::chrono::seconds(5)});
    }
    for (const auto& f : files) ids.push_back(sim.LoadDocumentFile(f));
    if (pending)
      for (const auto& id : ids) sim.SetMode(id, acssim::Mode::Offline);
    size_t count = ids.size();
    sim.Start();
    if (slowMs > 0) sim.SetSlow(std::chrono::milliseconds(slowMs));
    std::cout << "acs-sim listening on " << sim.BaseURL() << " with " << count << " devices" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "acs-sim: " << e.what() << "\n";
    return 1;
  }
  int sig = 0;
  sigwait(&signals, &sig);
  sim.Stop();
  return 0;
}
