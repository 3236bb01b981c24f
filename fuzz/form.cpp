// Form values: URL-encoded bodies, the query string and multipart/form-data bodies. The input
// is the Content-Type value, a line feed, the query string, a line feed, then the body.
#include "fuzz_target.hpp"
#include "support.hpp"
#include "web/form.hpp"

ACSGATE_FUZZ_TARGET(form) {
  web::Request req = fuzz::FormRequest(fuzz::Text(data, size));
  const std::string contentType = req.Header("Content-Type");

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
