/*
 * Turns YAML OpenAPI text into JSON. The text is written to a temporary file named after the
 * process id, and a one-line Node script parses it with swagger-parser and prints the result as
 * JSON. That output is read back as ordered_json. A failed parse makes Node exit non-zero, which
 * becomes an exception here.
 */
#include "openapi_doc.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {

ordered_json ParseOpenAPI(const std::string& yaml) {
  namespace fs = std::filesystem;
  fs::path file = fs::temp_directory_path() / ("acsgate-openapi-" + std::to_string(getpid()) + ".yaml");
  std::ofstream(file, std::ios::binary) << yaml;
  // Run from the source tree so that node finds node_modules there.
  std::string cmd = "cd '" + std::string(ACSGATE_SOURCE_DIR) +
                    "' && node -e \"require('@apidevtools/swagger-parser').parse(process.argv[1])"
                    ".then(d => process.stdout.write(JSON.stringify(d)), e => { console.error(e.message); process.exit(1); })\" '" +
                    file.string() + "'";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot start node");
  char buf[65536];
  // Reads until end of stream. Only stdout is piped, so parser errors go to the test's stderr.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  // The file is removed before the status is checked.
  fs::remove(file);
  if (status != 0) throw std::runtime_error("node could not parse the OpenAPI document (status " + std::to_string(status) + ")");
  return ordered_json::parse(out);
}

}  // namespace testsupport
