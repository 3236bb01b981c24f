#pragma once
// One fuzz target per file in this folder: the file fuzz/<name>.cpp holds
//
//   ACSGATE_FUZZ_TARGET(<name>) { ...use data, size...; return 0; }
//
// Built with clang and libFuzzer (make fuzz) the body is LLVMFuzzerTestOneInput of the
// executable fuzz_<name>. Built with the ordinary tree it is a named entry function, and
// unit_tests feeds it every file of fuzz/seeds/<name>/ and fuzz/regressions/<name>/, so a
// kept crash is replayed by `make test` without clang.
//
// ACSGATE_FUZZ_CHECK states what must hold for every input; a failed check is a crash to
// the fuzzer and a test failure to unit_tests.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

namespace fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

inline std::map<std::string, Entry>& Registry() {
  static std::map<std::string, Entry> entries;
  return entries;
}

inline bool Register(const char* name, Entry entry) {
  Registry().emplace(name, entry);
  return true;
}

[[noreturn]] inline void CheckFailed(const char* what, const char* file, int line) {
  std::string text = std::string("fuzz check failed: ") + what + " (" + file + ":" + std::to_string(line) + ")";
#ifdef ACSGATE_LIBFUZZER
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
#else
  throw std::logic_error(text);
#endif
}

}  // namespace fuzz

#define ACSGATE_FUZZ_CHECK(cond)                                          \
  do {                                                                    \
    if (!(cond)) ::fuzz::CheckFailed(#cond, __FILE__, __LINE__);          \
  } while (0)

#ifdef ACSGATE_LIBFUZZER
#define ACSGATE_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#else
#define ACSGATE_FUZZ_TARGET(name)                                                                        \
  static int acsgate_fuzz_##name(const std::uint8_t* data, std::size_t size);                            \
  [[maybe_unused]] static const bool acsgate_fuzz_registered_##name =                                    \
      ::fuzz::Register(#name, acsgate_fuzz_##name);                                                      \
  static int acsgate_fuzz_##name(const std::uint8_t* data, std::size_t size)
#endif
