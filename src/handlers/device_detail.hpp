#pragma once
#include <chrono>
#include <string>

#include "operations/hosts.hpp"
#include "common/json_text.hpp"
#include "common/tape_document.hpp"

namespace handlers {

// The device detail reply, {"data": <enriched document>, "success": true}, as JSON text
// without the final line feed. `doc` is the caller's own copy and is consumed: the views
// are written into it, and with `lite` its raw TR-069 trees are dropped.
//
// Members of the document come out in ascending byte order like any generic map, while the
// view rows (_WANList, _WLANList, _ACLList, _Hosts) keep their declared field order.
std::string DetailReplyText(json& doc, const operations::HostList& hosts, bool lite,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The members of a device document that the reply's views and the host lookup read.
json DetailViewDocument(const TapeDocument& doc);

// The same reply text for a document read as a tape; `views` is its DetailViewDocument.
std::string DetailReplyText(const TapeDocument& doc, const json& views, const operations::HostList& hosts, bool lite,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace handlers
