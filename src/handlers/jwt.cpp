/*
 * Signs and verifies compact HMAC tokens and provides the unpadded base64url codec they use.
 * Signing encodes a fixed header and the claims, joins them with a dot, and appends the encoded
 * HMAC-SHA256 of that text. Verification splits on dots and decodes both JSON segments. It picks
 * the hash from the header's alg, recomputes the HMAC over the first two segments, compares it in
 * constant time, and only then checks exp and nbf.
 */
#include "handlers/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <vector>

namespace handlers {
namespace {

// The URL-safe base64 alphabet: a character's index is its 6-bit value, with '-' and '_' in place
// of '+' and '/'.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Returns the raw digest bytes, whose length follows the hash, for example 32 for SHA-256.
Result<std::string> hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out, &len))
    return Fail("hmac failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

// Empty segments are kept: "a..b" gives three parts and "" gives one, so the segment count sees
// every dot.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

Result<json> decodeSegmentJSON(std::string_view seg) {
  auto raw = Base64URLDecode(seg);
  if (!raw) return Fail(raw.error());
  auto v = json::parse(*raw, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return Fail("token segment is not a JSON object");
  return v;
}

}  // namespace

bool SecureEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Base64URLEncode(std::string_view data) {
  std::string out;
  // Reserves the padded size, an upper bound: 4 bytes reserve 8 characters and write 6.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  // Each full three-byte group becomes four characters; i + 2 < size stops before a partial group.
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One trailing byte gives two characters and two give three; no '=' padding is ever written.
  if (data.size() - i == 1) {
    unsigned v = byte(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (data.size() - i == 2) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Result<std::string> Base64URLDecode(std::string_view text) {
  // A length of 1 mod 4 cannot come from any byte count, since a lone last character carries only
  // 6 bits. '=' fails below as an illegal character.
  if (text.size() % 4 == 1) return Fail("illegal base64 data");
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return Fail("illegal base64 data");
    // Unsigned shifts drop high bits without harm: each output byte is read from the lowest bits +
    // 8 positions only.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero in canonical encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return Fail("illegal base64 data");
  return out;
}

Result<std::string> SignHS256(const json& claims, std::string_view key) {
  if (key.empty()) return Fail("key is invalid");
  // Ordered so the encoded header always lists alg before typ.
  ordered_json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  std::string signingInput = Base64URLEncode(header.dump()) + "." + Base64URLEncode(claims.dump());
  auto sig = hmac(EVP_sha256(), key, signingInput);
  if (!sig) return Fail(sig.error());
  return signingInput + "." + Base64URLEncode(*sig);
}

Result<json> VerifyToken(std::string_view token, std::string_view key, std::chrono::system_clock::time_point now) {
  auto parts = splitDots(token);
  if (parts.size() != 3) return Fail("token contains an invalid number of segments");
  auto header = decodeSegmentJSON(parts[0]);
  if (!header) return Fail("could not decode header");
  auto claims = decodeSegmentJSON(parts[1]);
  if (!claims) return Fail("could not decode claims");
  // A missing alg reads "<nil>" and a non-string alg shows its JSON text, so the error names what
  // was sent.
  const json* alg = header->contains("alg") ? &(*header)["alg"] : nullptr;
  std::string algText = alg && alg->is_string() ? alg->get<std::string>() : (alg ? alg->dump() : "<nil>");
  const EVP_MD* md = nullptr;
  if (algText == "HS256") md = EVP_sha256();
  else if (algText == "HS384") md = EVP_sha384();
  else if (algText == "HS512") md = EVP_sha512();
  else return Fail("unexpected signing method: " + algText);
  // An empty secret verifies nothing: otherwise anyone could mint tokens with an empty key.
  if (key.empty()) return Fail("key is invalid");
  auto sig = Base64URLDecode(parts[2]);
  if (!sig) return Fail("could not decode signature");
  // The HMAC covers the segments exactly as received, not re-encoded JSON, so key order and
  // spacing in the token never affect the check.
  std::string signingInput = std::string(parts[0]) + "." + std::string(parts[1]);
  auto expected = hmac(md, key, signingInput);
  // A failed HMAC and a mismatch give the same message.
  if (!expected || !SecureEquals(*expected, *sig)) return Fail("signature is invalid");

  double nowSecs = std::chrono::duration<double>(now.time_since_epoch()).count();
  // A null claim counts as absent; a string or any other non-number fails the whole token.
  auto timeClaim = [&](const char* name, double& out) -> int {  // 0 absent, 1 ok, -1 wrong type
    auto it = claims->find(name);
    if (it == claims->end() || it->is_null()) return 0;
    if (!it->is_number()) return -1;
    out = it->get<double>();
    return 1;
  };
  double exp = 0, nbf = 0;
  int e = timeClaim("exp", exp), n = timeClaim("nbf", nbf);
  if (e < 0 || n < 0) return Fail("token has invalid claims");
  // Whole seconds, as the claims are: a token is valid strictly before its exp second.
  double nowWhole = std::floor(nowSecs);
  // With exp 1000, a now of 999.7 floors to 999 and passes, while 1000.2 floors to 1000 and is
  // expired. nbf is met from its own second onward.
  if (e > 0 && !(nowWhole < std::floor(exp))) return Fail("token is expired");
  if (n > 0 && nowWhole < std::floor(nbf)) return Fail("token is not valid yet");
  return *claims;
}

}  // namespace handlers
