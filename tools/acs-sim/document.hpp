// Device-document operations of the simulator: queries, projection and what tasks do.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.hpp"

namespace acssim {

// ISO-8601 UTC with milliseconds, as the real server writes dates.
std::string ISOTime(std::chrono::system_clock::time_point t);

std::vector<std::string> SplitPath(std::string_view path);

// A query the real server could not run (unknown operator, bad regex): it would drop the
// request without any reply, and so does the simulator.
struct QueryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// MongoDB-style filter. With expandValues, a field whose last segment does not start with "_"
// is matched on its `_value`, as the real server rewrites device queries.
bool Matches(const json& doc, const json& query, bool expandValues);

// Keeps the listed paths (comma-separated) and `_id`; parents of a missing leaf stay as
// empty objects. An empty list keeps everything.
json Project(const json& doc, const std::string& projection);

// Options that change how a task lands on a document.
struct ApplyOptions {
  bool passwordsReadBackEmpty = false;
  bool strictTypes = false;  // the CPE refuses values that do not fit their type (fault 9007)
};

// The first parameter of a setParameterValues task whose value a CPE could not take as its
// declared type (an int that is no whole number, a negative unsignedInt, a boolean that is
// none); empty when all fit or the task sets nothing.
std::string MisfitParameter(const ordered_json& task);

// Checks a task the way the real server does before storing it; returns an empty string when
// valid, else why not.
std::string InvalidTaskReason(const ordered_json& task);

// Applies one task as a CPE and ACS would after a successful session. Returns the created
// instance number of an addObject (0 when nothing was created), else 0.
int ApplyTask(json& doc, const ordered_json& task, const ApplyOptions& options,
              std::chrono::system_clock::time_point now);

// Sets one parameter, creating missing objects and the leaf; the value is coerced to the type
// (or to the stored type when none is given).
void SetParameter(json& doc, const std::string& path, const json& value, const std::string& type,
                  const ApplyOptions& options, const std::string& timestamp);

}  // namespace acssim
