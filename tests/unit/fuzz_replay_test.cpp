// Replays every kept fuzz input through its target's entry function: the seeds, and the
// inputs that once crashed a target (fuzz/regressions/<target>/), so a fixed crash stays fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_target.hpp"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzReplay, EveryKeptInputPassesItsTarget) {
  ASSERT_FALSE(fuzz::Registry().empty());
  int replayed = 0;
  for (const char* kind : {"seeds", "regressions"}) {
    fs::path root = fs::path(ACSGATE_FUZZ_DIR) / kind;
    if (!fs::exists(root)) continue;
    for (const auto& dir : fs::directory_iterator(root)) {
      if (!dir.is_directory()) continue;
      std::string name = dir.path().filename().string();
      auto entry = fuzz::Registry().find(name);
      // A folder must be named after a target, or its inputs would silently never run.
      if (entry == fuzz::Registry().end()) {
        ADD_FAILURE() << dir.path() << " names no fuzz target";
        continue;
      }
      for (const auto& file : fs::directory_iterator(dir.path())) {
        if (!file.is_regular_file()) continue;
        std::string input = readFile(file.path());
        try {
          entry->second(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        } catch (const std::exception& e) {
          ADD_FAILURE() << file.path() << ": " << e.what();
        }
        ++replayed;
      }
    }
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
