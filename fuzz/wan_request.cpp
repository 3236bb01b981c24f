// The WAN add/edit/patch request record, from an HTTP or queued body.
#include "fuzz_target.hpp"
#include "provisioning/wan_request.hpp"
#include "support.hpp"

ACSGATE_FUZZ_TARGET(wan_request) {
  auto req = provisioning::ParseWANProvisioningRequest(fuzz::Text(data, size));
  if (!req) {
    ACSGATE_FUZZ_CHECK(!req.error().message.empty());
    return 0;
  }
  // The JSON form reads back as the same record; an empty LAN list is written as absent.
  auto again = provisioning::WANProvisioningRequestFromJSON(provisioning::ToJSON(*req));
  ACSGATE_FUZZ_CHECK(again.has_value());
  auto expected = *req;
  if (expected.LANInterface && expected.LANInterface->empty()) expected.LANInterface.reset();
  ACSGATE_FUZZ_CHECK(*again == expected);
  (void)JSONText(provisioning::ToJSON(*req));
  auto log = provisioning::ProvisioningLogFields(*req);
  ACSGATE_FUZZ_CHECK(log.Username == req->Username.value_or(""));
  return 0;
}
