// Percent-encoding and -decoding, path cleaning, target splitting and query parsing: what the
// server and the router do to a request target before any handler sees it.
#include <cctype>

#include "acs/nbi_transport.hpp"
#include "fuzz_target.hpp"
#include "support.hpp"
#include "web/request.hpp"
#include "web/router.hpp"

ACSGATE_FUZZ_TARGET(url_path) {
  std::string text(fuzz::Text(data, size));

  // Encoding yields only unreserved bytes and escapes, and decoding gives the bytes back.
  for (const std::string& enc : {PercentEncode(text), acs::EscapeQuery(text), acs::EscapePathSegment(text)}) {
    for (unsigned char c : enc)
      ACSGATE_FUZZ_CHECK(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '%');
    ACSGATE_FUZZ_CHECK(PercentDecode(enc) == text);
    ACSGATE_FUZZ_CHECK(PercentDecode(enc, true) == text);
  }

  // A clean path is its own clean form, or the router would redirect it again.
  std::string clean = web::Router::CleanPath(text);
  ACSGATE_FUZZ_CHECK(!clean.empty() && clean[0] == '/');
  ACSGATE_FUZZ_CHECK(clean.find("//") == std::string::npos);
  ACSGATE_FUZZ_CHECK(web::Router::CleanPath(clean) == clean);

  web::Request req;
  req.method = "POST";
  web::SplitTarget(text, req);
  ACSGATE_FUZZ_CHECK(req.rawPath.find('?') == std::string::npos);
  ACSGATE_FUZZ_CHECK(req.path == PercentDecode(req.rawPath));
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body = req.rawQuery;
  for (const auto& [k, v] : web::ParseQuery(req.rawQuery)) {
    ACSGATE_FUZZ_CHECK(req.HasQuery(k));
    // The first pair of a name is the one every reader sees.
    std::string first = req.Query(k);
    ACSGATE_FUZZ_CHECK(req.FormValue(k) == first);
  }
  return 0;
}
