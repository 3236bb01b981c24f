/*
 * Implements the Huawei and ZTE drivers, which both delegate to provisioning::FlowAddWAN and
 * differ only in the maker name in their progress texts. It also selects a driver from a reported
 * manufacturer name and provides nodeExists, the path walk used by the FiberHome slot search.
 * GetDriver hands out references to function-local statics, so a returned driver stays valid for
 * the life of the process.
 */
#include "drivers/modem_driver.hpp"

#include "provisioning/wan_provisioning.hpp"

namespace drivers {
namespace {

// No channel means no progress texts; with a channel, the send may wait for room.
awaitable<void> report(const std::shared_ptr<ProgressChannel>& progress, std::string text) {
  if (progress) co_await progress->Send(std::move(text));
}

// Huawei and ZTE differ only in their texts.
awaitable<Result<provisioning::WANProvisioningResponse>> genericFlow(std::string maker, Deadline deadline,
                                                                     const acs::Client& client, std::string deviceId,
                                                                     provisioning::WANProvisioningRequest req,
                                                                     std::shared_ptr<repository::WANRepository> repo,
                                                                     std::shared_ptr<ProgressChannel> progress) {
  // GCC 12 mishandles class temporaries inside co_await operands: texts are named first.
  std::string start = "Starting " + maker + " WAN Provisioning via Generic Flow...";
  co_await report(progress, std::move(start));
  // The device id travels inside the request, since FlowAddWAN receives no separate id.
  req.DeviceID = std::move(deviceId);
  auto r = co_await provisioning::FlowAddWAN(client, deadline, std::move(req), std::move(repo));
  // Success and failure both produce a closing text; the result itself is returned unchanged.
  std::string outcome = r ? maker + " WAN Provisioned Successfully" : "Error provisioning " + maker + " WAN: " + r.error().message;
  co_await report(progress, std::move(outcome));
  co_return r;
}

}  // namespace

awaitable<Result<provisioning::WANProvisioningResponse>> HuaweiDriver::ProvisionWAN(
    Deadline deadline, const acs::Client& client, std::string deviceId, provisioning::WANProvisioningRequest req,
    std::shared_ptr<repository::WANRepository> repo, std::shared_ptr<ProgressChannel> progress) const {
  std::string maker = "Huawei";
  co_return co_await genericFlow(std::move(maker), deadline, client, std::move(deviceId), std::move(req), std::move(repo),
                                 std::move(progress));
}

awaitable<Result<provisioning::WANProvisioningResponse>> ZTEDriver::ProvisionWAN(
    Deadline deadline, const acs::Client& client, std::string deviceId, provisioning::WANProvisioningRequest req,
    std::shared_ptr<repository::WANRepository> repo, std::shared_ptr<ProgressChannel> progress) const {
  std::string maker = "ZTE";
  co_return co_await genericFlow(std::move(maker), deadline, client, std::move(deviceId), std::move(req), std::move(repo),
                                 std::move(progress));
}

const ModemDriver& GetDriver(std::string_view manufacturer) {
  static const ZTEDriver zte;
  static const HuaweiDriver huawei;
  static const FiberHomeDriver fiberhome;
  // Only exact matches count, so "zte" or "HUAWEI TECHNOLOGIES" fall through to the FiberHome
  // driver.
  if (manufacturer == "ZTE" || manufacturer == "ZTE Corporation") return zte;
  if (manufacturer == "HUAWEI" || manufacturer == "Huawei" || manufacturer == "Huawei Technologies Co., Ltd") return huawei;
  return fiberhome;
}

bool nodeExists(const json& doc, std::string_view path) {
  const json* node = &doc;
  std::size_t start = 0;
  while (true) {
    auto dot = path.find('.', start);
    // An empty path or a doubled dot looks up the key "" at that level.
    std::string_view seg = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!node->is_object()) return false;
    auto it = node->find(std::string(seg));
    if (it == node->end()) return false;
    node = &*it;
    // Only the nodes along the way are checked for being objects: for {"A":{"B":1}}, "A.B" is true
    // while "A.B.C" fails at the number.
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace drivers
