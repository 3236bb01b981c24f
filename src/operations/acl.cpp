#include "operations/acl.hpp"

#include "logger/logger.hpp"
#include "provisioning/device_mapper.hpp"
#include "views/parameter_value.hpp"

namespace operations {
namespace {

const std::string kRuleTable = "InternetGatewayDevice.X_FH_ACL.Rule";
const std::string kACLTree = "InternetGatewayDevice.X_FH_ACL";
// The rule rows a device view shows; a new rule is looked for among them only.
constexpr int kMaxRules = 8;

awaitable<void> pause(std::chrono::milliseconds d) {
  net::steady_timer t(co_await net::this_coro::executor, d);
  co_await t.async_wait(net::use_awaitable);
}

// [path, value, type] triples of the given values, in the order Direction, Protocol, Enable.
json ruleTriples(const std::string& prefix, const OptionalText& direction, const OptionalText& protocol,
                 const OptionalText& enable) {
  json list = json::array();
  if (direction) list.push_back(json::array({prefix + "Direction", *direction, "xsd:unsignedInt"}));
  if (protocol) list.push_back(json::array({prefix + "Protocol", *protocol, "xsd:string"}));
  if (enable) list.push_back(json::array({prefix + "Enable", *enable, "xsd:string"}));
  return list;
}

}  // namespace

awaitable<Result<void>> AddACLRule(const acs::Client& c, Deadline deadline, std::string deviceId,
                                   OptionalText direction, OptionalText protocol, OptionalText enable) {
  auto added = co_await c.AddObject(deadline, deviceId, kRuleTable);
  if (!added) co_return Fail("gagal membuat rule ACL baru: " + added.error().message);
  co_await pause(c.timings.aclAddPause);
  // Only to make the new rule's parameters known; the rule exists whatever this says.
  (void)co_await c.RefreshObject(deadline, deviceId, kRuleTable);

  if (direction || protocol || enable) {
    auto doc = co_await c.GetDevice(deviceId);
    if (doc) {
      // A device does not say which instance it created: the first rule without an Enable
      // value is taken as the new one.
      for (int i = 1; i <= kMaxRules; ++i) {
        std::string prefix = kRuleTable + "." + std::to_string(i) + ".";
        if (!views::GetParameterValue(*doc, prefix + "Enable").empty()) continue;
        auto set = co_await c.SetParameterValues(deadline, deviceId, ruleTriples(prefix, direction, protocol, enable));
        if (!set)
          logger::Warn("Gagal set parameter rule ACL baru", {{"device_id", deviceId}, {"error", set.error().message}});
        break;
      }
    }
  }
  logger::Info("Rule ACL baru berhasil ditambahkan", {{"device_id", deviceId}});
  co_return Ok();
}

awaitable<Result<void>> DeleteACLRule(const acs::Client& c, Deadline deadline, std::string deviceId,
                                      std::string ruleIndex) {
  auto deleted = co_await c.DeleteObject(deadline, deviceId, kRuleTable + "." + ruleIndex);
  if (!deleted) co_return Fail("gagal menghapus rule ACL indeks " + ruleIndex + ": " + deleted.error().message);
  logger::Info("Rule ACL berhasil dihapus", {{"device_id", deviceId}, {"rule_index", ruleIndex}});
  co_return Ok();
}

awaitable<Result<void>> SetACLRuleParams(const acs::Client& c, Deadline deadline, std::string deviceId,
                                         std::string ruleIndex, OptionalText direction, OptionalText enable,
                                         OptionalText protocol) {
  json triples = ruleTriples(kRuleTable + "." + ruleIndex + ".", direction, protocol, enable);
  if (triples.empty()) co_return Ok();
  // One task per parameter: a device that refuses one value still takes the others before it.
  for (std::size_t i = 0; i < triples.size(); ++i) {
    json single = json::array();
    single.push_back(triples[i]);
    std::string path = triples[i][0].get<std::string>();
    auto set = co_await c.SetParameterValues(deadline, deviceId, std::move(single));
    if (!set) co_return Fail("gagal set " + path + ": " + set.error().message);
    co_await pause(c.timings.aclParamPause);
  }
  logger::Info("Parameter Rule ACL diupdate", {{"device_id", deviceId}, {"rule_index", ruleIndex}});
  co_return Ok();
}

awaitable<Result<void>> SetGlobalACL(const acs::Client& c, Deadline deadline, std::string deviceId,
                                     std::string enable) {
  std::string path = provisioning::GetMapper(deviceId).ACLGlobalEnablePath();
  json params = json::array({json::array({path, enable, "xsd:string"})});
  auto set = co_await c.SetParameterValues(deadline, deviceId, std::move(params));
  if (!set) co_return Fail("gagal set Global ACL Enable: " + set.error().message);
  co_await c.InvalidateDeviceCache(deviceId);
  // Every maker's rules are read from the FiberHome tree, so that is what is refreshed.
  (void)co_await c.RefreshObject(deadline, deviceId, kACLTree);
  logger::Info("Global ACL diubah", {{"device_id", deviceId}, {"enable", enable}});
  co_return Ok();
}

}  // namespace operations
