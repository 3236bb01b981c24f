#pragma once
#include <memory>
#include <string>
#include <vector>

#include "docs/folder.hpp"
#include "web/request.hpp"

namespace handlers {

// The API documentation under /swagger/, open to everyone: the OpenAPI document with its
// server URL pointing back at whoever asked, and the viewer's files.
struct SwaggerHandler {
  std::shared_ptr<const std::string> swaggerSpec;  // read once at start-up; empty when unreadable
  const std::vector<docs::File>* folder = &docs::Folder();

  awaitable<void> handleSwaggerSpec(web::Request& req, web::Response& res) const;
  // Every path below /swagger/ but the document's own route.
  awaitable<void> ServeFolder(web::Request& req, web::Response& res) const;
};

}  // namespace handlers
