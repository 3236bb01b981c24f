// The device detail reply read from a tape against the same reply read from a json tree.
// The tape is the fast road; json::parse has the final word on what a text holds, so for
// every text the tape reader takes, json must take it too and both replies must be the same
// bytes. The tape may refuse a text json takes (the caller then decodes with json).
#include "fuzz_target.hpp"
#include "handlers/device_detail.hpp"
#include "support.hpp"
#include "views/lan_host.hpp"

ACSGATE_FUZZ_TARGET(device_tape) {
  std::string_view text = fuzz::Text(data, size);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));  // 2026-01-01

  // The first byte picks the form: a cached object, or the NBI's list around it.
  bool inList = size > 0 && (data[0] & 1);
  std::string input = inList ? "[" + std::string(text.substr(1)) + "]" : std::string(text.substr(size > 0 ? 1 : 0));
  auto tape = inList ? TapeDocument::FirstObjectOf(input) : TapeDocument::ObjectOf(input);
  json parsed = json::parse(input, nullptr, false);
  if (!tape) return 0;
  ACSGATE_FUZZ_CHECK(!parsed.is_discarded());
  json doc = inList ? parsed.at(0) : parsed;
  ACSGATE_FUZZ_CHECK(doc.is_object());
  ACSGATE_FUZZ_CHECK(tape->Text() == JSONText(doc));

  json views = handlers::DetailViewDocument(*tape);
  operations::HostList hosts = views::ExtractHosts(views);
  ACSGATE_FUZZ_CHECK(JSONText(ordered_json(hosts)) == JSONText(ordered_json(views::ExtractHosts(doc))));
  for (bool lite : {false, true}) {
    json copy = doc;
    std::string want = handlers::DetailReplyText(copy, hosts, lite, now);
    ACSGATE_FUZZ_CHECK(handlers::DetailReplyText(*tape, views, hosts, lite, now) == want);
  }
  return 0;
}
