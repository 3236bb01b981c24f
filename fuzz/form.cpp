// Form values: URL-encoded bodies, the query string and multipart/form-data bodies. The input
// is the Content-Type value, a line feed, the query string, a line feed, then the body.
#include "fuzz_target.hpp"
#include "support.hpp"
#include "web/form.hpp"

ACSGATE_FUZZ_TARGET(form) {
  std::string_view in = fuzz::Text(data, size);
  auto cut = [&in]() {
    auto nl = in.find('\n');
    std::string_view head = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    return std::string(head);
  };
  web::Request req;
  req.method = "POST";
  std::string contentType = cut();
  req.rawQuery = cut();
  req.body = std::string(in);
  req.headers.emplace_back("Content-Type", contentType);

  web::Form form = web::ParseForm(req);
  for (const auto& [k, v] : form.values) {
    ACSGATE_FUZZ_CHECK(form.Has(k));
    ACSGATE_FUZZ_CHECK(form.All(k).front() == form.Get(k));
    ACSGATE_FUZZ_CHECK(req.FormValue(k) == form.Get(k));
  }
  (void)web::MediaType(contentType);
  std::string boundary = web::HeaderParam(contentType, "boundary");
  for (const auto& [k, v] : web::ParseMultipart(req.body, boundary)) {
    // A field's value lies inside the body, and a field has a name.
    ACSGATE_FUZZ_CHECK(!k.empty());
    ACSGATE_FUZZ_CHECK(v.size() <= req.body.size());
  }
  return 0;
}
