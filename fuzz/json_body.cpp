// The JSON body helper every JSON route decodes with, and the one JSON writer of replies.
#include <cctype>

#include "fuzz_target.hpp"
#include "support.hpp"
#include "web/json_body.hpp"

ACSGATE_FUZZ_TARGET(json_body) {
  auto body = web::DecodeJSONBody(fuzz::Text(data, size));
  if (!body) return 0;
  for (const char* name : {"username", "password", "addressing_type", "vlan_id", "lan_interface"}) {
    const json* m = web::FindMember(*body, name);
    if (!m) continue;
    // The member found is one whose name matches without regard to ASCII case.
    auto fold = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    bool found = false;
    for (auto it = body->begin(); it != body->end(); ++it)
      if (&*it == m) found = fold(it.key()) == name;
    ACSGATE_FUZZ_CHECK(found);
  }
  // Whatever was decoded is written back as JSON that reads as the same value.
  std::string text = JSONText(*body);
  ACSGATE_FUZZ_CHECK(json::parse(text, nullptr, false) == *body);
  return 0;
}
