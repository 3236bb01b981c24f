// The CMS provisioning body: a serial number and the fields of a WAN request. What is queued
// is its JSON form, which the provision worker reads back as a WAN request.
#include "fuzz_target.hpp"
#include "handlers/provision_handler.hpp"
#include "support.hpp"

ACSGATE_FUZZ_TARGET(cms_request) {
  auto req = handlers::ParseCMSProvisionRequest(fuzz::Text(data, size));
  if (!req) return 0;
  std::string queued = JSONText(handlers::ToJSON(*req));
  auto again = handlers::ParseCMSProvisionRequest(queued);
  ACSGATE_FUZZ_CHECK(again.has_value());
  ACSGATE_FUZZ_CHECK(again->Serial == req->Serial);
  auto expected = req->Fields;
  if (expected.LANInterface && expected.LANInterface->empty()) expected.LANInterface.reset();
  ACSGATE_FUZZ_CHECK(again->Fields == expected);
  // The worker's reading of the queued body.
  auto fields = provisioning::ParseWANProvisioningRequest(queued);
  ACSGATE_FUZZ_CHECK(fields.has_value() && *fields == expected);
  return 0;
}
