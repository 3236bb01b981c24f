#pragma once
#include <string>
#include <string_view>

// Percent-encoding of one path segment or query value: every byte but the RFC 3986
// unreserved ones, so "/", "?", "%" and "&" never change what a URL means.
std::string PercentEncode(std::string_view s);
// Percent-decoding; '+' becomes a space only in query/form decoding.
std::string PercentDecode(std::string_view s, bool plusAsSpace = false);
