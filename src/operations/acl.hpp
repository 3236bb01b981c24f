#pragma once
#include <optional>
#include <string>

#include "acs/client.hpp"
#include "common/asio.hpp"
#include "common/deadline.hpp"
#include "common/result.hpp"

namespace operations {

// ACL rules live in the FiberHome rule table whatever the maker; only the global switch
// follows the maker's own tree. Values go to the device as the caller gives them.
//
// The deadline bounds every task wait; the fixed pauses (Timings::aclAddPause and
// aclParamPause) always run to their end.

using OptionalText = std::optional<std::string>;

// Creates a rule, lets it settle, refreshes the table and, when values are given, sets them on
// the first of instances 1 to 8 whose Enable reads empty. Only the creation can fail: a
// failed refresh, document read or value set still counts as success (the last logged).
awaitable<Result<void>> AddACLRule(const acs::Client& c, Deadline deadline, std::string deviceId,
                                   OptionalText direction, OptionalText protocol, OptionalText enable);

// Deletes rule `ruleIndex` (placed into the object name as given). Posts the task only.
awaitable<Result<void>> DeleteACLRule(const acs::Client& c, Deadline deadline, std::string deviceId,
                                      std::string ruleIndex);

// One task per given value, in the order Direction, Protocol, Enable, each followed by a pause;
// stops at the first failure, leaving the earlier values set. Nothing given: nothing sent.
awaitable<Result<void>> SetACLRuleParams(const acs::Client& c, Deadline deadline, std::string deviceId,
                                         std::string ruleIndex, OptionalText direction, OptionalText enable,
                                         OptionalText protocol);

// Sets the maker's ACL switch to `enable` as given, then refreshes the ACL tree.
awaitable<Result<void>> SetGlobalACL(const acs::Client& c, Deadline deadline, std::string deviceId,
                                     std::string enable);

}  // namespace operations
