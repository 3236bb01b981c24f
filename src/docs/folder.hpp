#pragma once
// The documentation folder ("swagger") as built into the executable: the viewer page, the
// viewer's own script, style and icon files, and the OpenAPI document.
#include <optional>
#include <string_view>
#include <vector>

namespace docs {

struct File {
  std::string_view name;  // name in the folder, e.g. "index.html"
  std::string_view data;  // the bytes, alive for the whole process
};

const std::vector<File>& Folder();

// The file of that name in `folder`, or nothing. Only names of the folder ever match, so no
// request path can reach anything else.
std::optional<std::string_view> FindFile(const std::vector<File>& folder, std::string_view name);

// Content type by file extension.
std::string_view ContentType(std::string_view name);

}  // namespace docs
