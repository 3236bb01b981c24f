/*
 * Runs a browser test script under Node in a child shell and reports how it went. The JSON
 * arguments go into a private temporary file, and that file's path becomes the script's last
 * argument. The Chromium path is passed in the environment, and all of the child's output is
 * collected together with its exit code. Every path is resolved from the source root, which is
 * derived from the fixtures directory.
 */
#include "browser.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Goes two parent_path steps up from the fixtures directory; for /src/tests/fixtures that gives
// /src.
fs::path sourceRoot() { return fs::path(ACSGATE_FIXTURES_DIR).parent_path().parent_path(); }

std::string chromiumPath() {
  const char* env = std::getenv("ACSGATE_CHROMIUM");
  // An unset variable and an empty one both fall back to the fixed path.
  return env && *env ? env : "/usr/bin/chromium";
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Closes the quote, emits an escaped quote and reopens it, so a' becomes 'a'\'''.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

bool BrowserAvailable() {
  return fs::exists(chromiumPath()) && fs::exists(sourceRoot() / "node_modules/playwright-core") &&
         std::system("command -v node >/dev/null 2>&1") == 0;
}

BrowserRun RunBrowserScript(const std::string& script, const json& args, std::chrono::seconds timeout) {
  BrowserRun run;
  char tmpl[] = "/tmp/acsgate-browser-args.XXXXXX";
  // mkstemp replaces the X's and creates the file. The descriptor is closed at once and the file
  // is reopened by path to write the JSON.
  int fd = ::mkstemp(tmpl);
  if (fd < 0) {
    run.output = "cannot create the arguments file";
    return run;
  }
  ::close(fd);
  {
    std::ofstream(tmpl) << args.dump();
  }
  fs::path root = sourceRoot();
  // timeout -k 5 follows its first signal with SIGKILL five seconds later if the script still
  // runs. 2>&1 merges stderr into the captured output.
  std::string cmd = "cd " + shellQuote(root.string()) + " && ACSGATE_CHROMIUM=" + shellQuote(chromiumPath()) +
                    " timeout -k 5 " + std::to_string(timeout.count()) + " node " +
                    shellQuote((root / "tests/browser" / script).string()) + " " + shellQuote(tmpl) + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    run.output = "cannot start node";
    ::unlink(tmpl);
    return run;
  }
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) run.output.append(buf.data(), n);
  int status = ::pclose(p);
  ::unlink(tmpl);
  // Only a normal exit of the shell yields its status; termination by a signal reports -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace testsupport
