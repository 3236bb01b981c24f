#pragma once
#include <memory>

#include "acs/client.hpp"
#include "web/request.hpp"

namespace handlers {

// The ACL switch and rules of one device. Input comes as JSON or as form values; replies are
// short fixed JSON texts, and errors are plain-text replies whose text is JSON.
struct ACLHandler {
  std::shared_ptr<const acs::Client> ACSClient;

  awaitable<void> HandleSetGlobalACL(web::Request& req, web::Response& res) const;
  awaitable<void> HandleAddACLRule(web::Request& req, web::Response& res) const;
  awaitable<void> HandleDeleteACLRule(web::Request& req, web::Response& res) const;
  awaitable<void> HandleSetACLRuleParams(web::Request& req, web::Response& res) const;
};

}  // namespace handlers
