#include "operations/hosts.hpp"

#include <chrono>
#include <memory>
#include <string_view>

namespace operations {
namespace {

std::string hostsKey(const std::string& id) { return "hosts_" + id; }

// Whether the document has a host table to read at all; only then is a result worth caching.
bool hasHostTable(const json& doc) {
  const json* node = &doc;
  for (std::string_view key : {"InternetGatewayDevice", "LANDevice", "1", "Hosts", "Host"}) {
    if (!node->is_object()) return false;
    auto it = node->find(key);
    if (it == node->end()) return false;
    node = &*it;
  }
  return node->is_object();
}

// Owned copies only: the caller's document may be gone by the time the cache answers.
awaitable<HostList> cachedHosts(std::shared_ptr<cache::CacheInterface> cache, std::string id, bool cacheable,
                                HostList fromDoc) {
  auto cached = co_await cache->Get(hostsKey(id));
  if (cached) {
    try {
      co_return cached->get<HostList>();
    } catch (const json::exception&) {
      // Written by something else or damaged: read the document instead, and overwrite it.
    }
  }
  if (cacheable) co_await cache->Set(hostsKey(id), json(fromDoc), std::chrono::seconds(5));
  co_return fromDoc;
}

awaitable<HostList> ready(HostList rows) { co_return rows; }

}  // namespace

awaitable<HostList> GetHosts(const acs::Client& c, const json& doc) {
  std::string id;
  if (doc.is_object()) {
    auto it = doc.find("_id");
    if (it != doc.end() && it->is_string()) id = it->get<std::string>();
  }
  // The host table is small next to the document, so reading it before the cache answers
  // costs little and spares the coroutine a copy of the whole document.
  HostList rows = views::ExtractHosts(doc);
  if (!c.Cache || id.empty()) return ready(std::move(rows));
  return cachedHosts(c.Cache, std::move(id), hasHostTable(doc), std::move(rows));
}

awaitable<Result<void>> SyncHosts(const acs::Client& c, std::string deviceId) {
  if (c.Cache) co_await c.Cache->Delete(hostsKey(deviceId));
  std::string body = R"({"name":"refreshObject","objectName":"InternetGatewayDevice.LANDevice.1.Hosts"})";
  auto reply = co_await c.PostTask(NoDeadline(), deviceId, std::move(body));
  if (!reply) co_return Fail(reply.error());
  // The NBI answers 200 (done) or 202 (queued) when it took the task; anything else means
  // no task exists, and the caller must not tell the operator it was sent.
  if (reply->status >= 300)
    co_return Fail("GenieACS menolak refreshObject (Status " + std::to_string(reply->status) + ")");
  co_return Ok();
}

}  // namespace operations
