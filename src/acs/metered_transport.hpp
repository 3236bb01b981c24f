#pragma once
#include <memory>
#include <string_view>

#include "acs/nbi_transport.hpp"
#include "common/metrics.hpp"

namespace acs {

// The NBI call kinds that metrics count by: a small fixed set, whatever the URL holds.
std::string_view NBICallKind(std::string_view method, std::string_view url);

// Times and counts every NBI call of the transport it wraps.
std::shared_ptr<Transport> NewMeteredTransport(std::shared_ptr<Transport> inner, std::shared_ptr<metrics::Metrics> m);

}  // namespace acs
