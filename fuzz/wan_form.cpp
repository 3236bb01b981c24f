// The forms of the device-wide WAN routes: the WAN request a form describes, the connection
// indices from the form or the object path, and the log status of a failure. The input is the
// Content-Type value, a line feed, the query string, a line feed, then the body.
#include "fuzz_target.hpp"
#include "handlers/wan_device_handler.hpp"
#include "support.hpp"

ACSGATE_FUZZ_TARGET(wan_form) {
  web::Request req = fuzz::FormRequest(fuzz::Text(data, size));
  web::Form form = web::ParseForm(req);

  for (auto kind : {handlers::WANFormKind::Change, handlers::WANFormKind::Add}) {
    auto wan = handlers::WANRequestFromForm(form, kind);
    // What a form describes has a JSON form that reads back as the same request.
    auto again = provisioning::WANProvisioningRequestFromJSON(provisioning::ToJSON(wan));
    ACSGATE_FUZZ_CHECK(again.has_value());
    if (wan.LANInterface && wan.LANInterface->empty()) wan.LANInterface.reset();
    ACSGATE_FUZZ_CHECK(*again == wan);
    (void)JSONText(provisioning::ToJSON(wan));
  }
  (void)handlers::ConnectionIndicesFrom(form.Get("wan_index"), form.Get("connection_index"), req.Query("path"));

  // The status fits its column: at most 50 characters, never a split UTF-8 sequence.
  std::string status = handlers::FailedStatus(req.body);
  std::size_t chars = 0;
  for (unsigned char c : status) chars += (c & 0xC0) != 0x80;
  ACSGATE_FUZZ_CHECK(chars <= 50);
  ACSGATE_FUZZ_CHECK(std::string("FAILED: " + req.body).starts_with(status));
  return 0;
}
