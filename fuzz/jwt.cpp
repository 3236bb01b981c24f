// Bearer tokens: the compact form, its base64url segments and the JSON inside them.
#include "fuzz_target.hpp"
#include "handlers/jwt.hpp"
#include "support.hpp"

ACSGATE_FUZZ_TARGET(jwt) {
  std::string_view text = fuzz::Text(data, size);
  // A fixed clock, so that replaying an input gives the same answer on any day.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));  // 2026-01-01
  auto claims = handlers::VerifyToken(text, "fuzz-secret", now);
  if (claims) ACSGATE_FUZZ_CHECK(claims->is_object());

  // Decoding accepts the canonical form only, so it and encoding undo each other.
  if (auto raw = handlers::Base64URLDecode(text)) ACSGATE_FUZZ_CHECK(handlers::Base64URLEncode(*raw) == text);
  auto back = handlers::Base64URLDecode(handlers::Base64URLEncode(text));
  ACSGATE_FUZZ_CHECK(back && *back == text);
  return 0;
}
