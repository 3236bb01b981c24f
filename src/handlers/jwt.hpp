#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "common/json_text.hpp"
#include "common/result.hpp"

namespace handlers {

// Constant-time equality: unequal lengths fail at once, equal lengths compare every byte.
bool SecureEquals(std::string_view a, std::string_view b);

std::string Base64URLEncode(std::string_view data);
Result<std::string> Base64URLDecode(std::string_view text);

// HS256 compact token over the claims. Fails when the key is empty.
Result<std::string> SignHS256(const json& claims, std::string_view key);

// Verifies a compact token: HS256/HS384/HS512 with `key`; "none" and every other method are
// refused ("unexpected signing method: <alg>"); exp and nbf checked against `now` without
// leeway when present. Returns the claims.
Result<json> VerifyToken(std::string_view token, std::string_view key, std::chrono::system_clock::time_point now);

}  // namespace handlers
