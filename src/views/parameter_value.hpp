#pragma once
#include <string>
#include <string_view>

#include "common/json_text.hpp"

namespace views {

// Reads one TR-069 value from a device document in its text form ("" when absent).
std::string GetParameterValue(const json& doc, std::string_view path);

}  // namespace views
