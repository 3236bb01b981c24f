#pragma once
#include <string>

#include <nlohmann/json.hpp>

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// JSON text for every reply and every stored value: invalid UTF-8 replaced rather than thrown,
// and "<", ">", "&", U+2028, U+2029 escaped so a reply can never be read as markup.
std::string JSONText(const json& v);
std::string JSONText(const ordered_json& v);

// The text form of one value read from a device document: strings unchanged, true/false,
// "<nil>" for null, numbers in shortest round-trip form with the exponent rule
// (1e+06, 2.5e+06, 1e-05, 3600), arrays and objects as compact JSON.
std::string ValueText(const json& v);

// Shortest round-trip text of a double with exponent form outside 1e-4 .. 1e21-style range:
// fixed notation when the decimal exponent lies in [-4, 5], else d.ddde±XX.
std::string NumberText(double d);
