#include "common/tape_document.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// By value: ranging over the result wrapper itself would outlive it.
simdjson::dom::array asArray(element e) { return e.get_array().value_unsafe(); }
simdjson::dom::object asObject(element e) { return e.get_object().value_unsafe(); }

// The json decoder keeps "-0" as the integer 0 and "-0.0" as a float; the tape holds both as
// the same double, so a document with either is left to the json decoder.
bool hasNegativeZero(element e) {
  switch (e.type()) {
    case element_type::DOUBLE: {
      double d = double(e);
      return d == 0 && std::signbit(d);
    }
    case element_type::ARRAY:
      for (element v : asArray(e))
        if (hasNegativeZero(v)) return true;
      return false;
    case element_type::OBJECT:
      for (auto kv : asObject(e))
        if (hasNegativeZero(kv.value)) return true;
      return false;
    default: return false;
  }
}

// Whether the text may hold a negative zero: a number token "-0" starts after a structural
// character or white space, so where no "-0" follows one, none is there. Dates and versions
// ("2025-01-01") never match, and a match only costs the walk below.
bool mayHoldNegativeZero(std::string_view text) {
  for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
    if (at == 0) return true;
    switch (text[at - 1]) {
      case ':': case ',': case '[': case ' ': case '\t': case '\n': case '\r': return true;
      default: break;
    }
  }
  return false;
}

using Member = std::pair<std::string_view, element>;

// Byte order, as string_view compares, without a memcmp call: member names are a few bytes.
[[gnu::always_inline]] inline bool nameLess(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Members sorted by name with duplicates dropped, the last one kept as json keeps it.
void sortedMembers(simdjson::dom::object obj, std::vector<Member>& out) {
  out.clear();
  bool sorted = true;  // strictly ascending as given: nothing to sort or drop
  for (auto kv : obj) {
    if (sorted && !out.empty() && !nameLess(out.back().first, kv.key)) sorted = false;
    out.emplace_back(kv.key, kv.value);
  }
  if (sorted) return;
  // Device nodes hold a handful of members: an insertion sort beats a merge sort's buffer
  // there, and both keep equal names in their order, so the last one is still last.
  auto byName = [](const Member& a, const Member& b) { return nameLess(a.first, b.first); };
  if (out.size() <= 16) {
    for (std::size_t i = 1; i < out.size(); ++i)
      for (std::size_t j = i; j > 0 && byName(out[j], out[j - 1]); --j) std::swap(out[j], out[j - 1]);
  } else {
    std::stable_sort(out.begin(), out.end(), byName);
  }
  std::size_t w = 0;
  for (std::size_t r = 0; r < out.size(); ++r) {
    if (r + 1 < out.size() && out[r + 1].first == out[r].first) continue;
    out[w++] = out[r];
  }
  out.resize(w);
}

// Appends to a string through a raw cursor: a megabyte reply is written a byte or a short run
// at a time, and std::string's own append and push_back check and update its size on each.
class Sink {
 public:
  explicit Sink(std::string& s) : s_(s), used_(s.size()) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { s_.resize(used_); }

  [[gnu::always_inline]] void put(char c) {
    room(1);
    s_[used_++] = c;
  }
  [[gnu::always_inline]] void put(const char* p, std::size_t n) {
    room(n);
    std::memcpy(s_.data() + used_, p, n);
    used_ += n;
  }
  void put(std::string_view v) { put(v.data(), v.size()); }

  // `padded`: the text may be read up to 15 bytes past its end (simdjson's own strings: its
  // string buffer ends in padding).
  void string(std::string_view v, bool padded = false);

 private:
  [[gnu::always_inline]] void room(std::size_t n) {
    if (used_ + n > s_.size()) grow(n);
  }
  // Takes the string's whole capacity, or twice its size, without writing it: the bytes past
  // used_ are written before they are read, and the destructor cuts the rest off.
  [[gnu::noinline]] void grow(std::size_t n) {
    std::size_t size = std::max({s_.capacity(), s_.size() * 2, used_ + n + 256});
    s_.resize_and_overwrite(size, [](char*, std::size_t k) { return k; });
  }
  std::string& s_;
  std::size_t used_;
};

// The bytes JSONText writes other than as themselves: what JSON must escape, the markup
// characters it writes as \u escapes, and the lead byte of U+2028/U+2029.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = true;
  t[0xE2] = true;
  return t;
}();

#if defined(__SSE2__)
// One bit per special byte (see kSpecial) among the 16 at p.
inline unsigned specialMask16(const unsigned char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hit = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

void Sink::string(std::string_view s, bool padded) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Room for the worst case up front (every byte a six-byte escape, and a last 16-byte store
  // running past the end), so the loop writes through a bare pointer.
  room(6 * s.size() + 2 + 16);
  char* o = s_.data() + used_;
  *o++ = '"';
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time; the last few too when the text may be read past its end.
    std::size_t rem = static_cast<std::size_t>(end - p);
    if (rem >= 16 || padded) {
      unsigned mask = specialMask16(p);
      if (rem < 16) mask &= (1u << rem) - 1;
      std::size_t plain = mask ? static_cast<std::size_t>(__builtin_ctz(mask)) : std::min<std::size_t>(rem, 16);
      std::memcpy(o, p, 16);
      o += plain, p += plain;
      if (!mask) continue;
    }
#endif
    unsigned char c = *p;
    if (!kSpecial[c]) {
      *o++ = static_cast<char>(c);
      ++p;
      continue;
    }
    const char* rep;
    std::size_t len = 2;
    switch (c) {
      case '"': rep = "\\\""; break;
      case '\\': rep = "\\\\"; break;
      case '\b': rep = "\\b"; break;
      case '\f': rep = "\\f"; break;
      case '\n': rep = "\\n"; break;
      case '\r': rep = "\\r"; break;
      case '\t': rep = "\\t"; break;
      case '<': rep = "\\u003c", len = 6; break;
      case '>': rep = "\\u003e", len = 6; break;
      case '&': rep = "\\u0026", len = 6; break;
      case 0xE2:
        if (end - p >= 3 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
          std::memcpy(o, p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
          o += 6, p += 3;
        } else {
          *o++ = static_cast<char>(c);
          ++p;
        }
        continue;
      default:
        o[0] = '\\', o[1] = 'u', o[2] = '0', o[3] = '0', o[4] = kHex[c >> 4], o[5] = kHex[c & 15];
        o += 6, ++p;
        continue;
    }
    std::memcpy(o, rep, len);
    o += len, ++p;
  }
  *o++ = '"';
  used_ = static_cast<std::size_t>(o - s_.data());
}

template <class Int>
void appendInt(Sink& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.put(buf, r.ptr - buf);
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void value(element e, std::size_t depth) {
    switch (e.type()) {
      case element_type::NULL_VALUE: out_.put("null"); break;
      case element_type::BOOL: out_.put(bool(e) ? std::string_view("true") : std::string_view("false")); break;
      case element_type::INT64: {
        std::int64_t v = int64_t(e);
        if (v >= 0) appendInt(out_, static_cast<std::uint64_t>(v)); else appendInt(out_, v);
        break;
      }
      case element_type::UINT64: appendInt(out_, uint64_t(e)); break;
      case element_type::DOUBLE: out_.put(json(double(e)).dump()); break;  // rare in device documents
      case element_type::STRING: out_.string(std::string_view(e), true); break;
      case element_type::ARRAY: {
        out_.put('[');
        bool first = true;
        for (element v : asArray(e)) {
          if (!first) out_.put(',');
          first = false;
          value(v, depth + 1);
        }
        out_.put(']');
        break;
      }
      case element_type::OBJECT: {
        if (scratch_.size() <= depth) scratch_.resize(depth + 1);
        std::vector<Member>& members = scratch_[depth];
        sortedMembers(asObject(e), members);
        out_.put('{');
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (i) out_.put(',');
          out_.string(members[i].first, true);
          out_.put(':');
          value(members[i].second, depth + 1);
        }
        out_.put('}');
        break;
      }
    }
  }

 private:
  Sink out_;
  std::deque<std::vector<Member>> scratch_;  // one per depth, reused across siblings; a deque keeps
                                            // the outer levels in place as it grows
};

json toJSON(element e) {
  switch (e.type()) {
    case element_type::NULL_VALUE: return nullptr;
    case element_type::BOOL: return bool(e);
    case element_type::INT64: {
      std::int64_t v = int64_t(e);
      if (v >= 0) return static_cast<std::uint64_t>(v);  // json's own decoder keeps these unsigned
      return v;
    }
    case element_type::UINT64: return uint64_t(e);
    case element_type::DOUBLE: return double(e);
    case element_type::STRING: return std::string(std::string_view(e));
    case element_type::ARRAY: {
      json a = json::array();
      for (element v : asArray(e)) a.push_back(toJSON(v));
      return a;
    }
    case element_type::OBJECT: {
      json o = json::object();
      for (auto kv : asObject(e)) o[std::string(kv.key)] = toJSON(kv.value);
      return o;
    }
  }
  return nullptr;
}

// The last member of that name, as json's decoder keeps it.
std::optional<element> lastMember(simdjson::dom::object obj, std::string_view name) {
  std::optional<element> found;
  for (auto kv : obj)
    if (kv.key == name) found = kv.value;
  return found;
}

void copyPath(element node, std::span<const std::string_view> path, json& into) {
  if (path.empty() || node.type() != element_type::OBJECT) {
    into = toJSON(node);
    return;
  }
  auto child = lastMember(asObject(node), path.front());
  if (!child) return;
  if (!into.is_object()) into = json::object();
  copyPath(*child, path.subspan(1), into[std::string(path.front())]);
}

}  // namespace

namespace {

// Parsers are kept for the next document: a fresh one allocates about 14 bytes per byte of
// text and faults its pages in again on every request. Only a few are kept, and none grown
// for a document beyond a few megabytes, so what stays resident is bounded.
class ParserPool {
 public:
  std::unique_ptr<simdjson::dom::parser> Take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        auto p = std::move(idle_.back());
        idle_.pop_back();
        return p;
      }
    }
    return std::make_unique<simdjson::dom::parser>();
  }
  void Give(std::unique_ptr<simdjson::dom::parser> p) {
    if (!p || p->capacity() > kKeepCapacity) return;
    std::lock_guard lock(mu_);
    if (idle_.size() < kKeep) idle_.push_back(std::move(p));
  }

 private:
  static constexpr std::size_t kKeep = 2;
  static constexpr std::size_t kKeepCapacity = 4u << 20;
  std::mutex mu_;
  std::vector<std::unique_ptr<simdjson::dom::parser>> idle_;
};

ParserPool& parsers() {
  static ParserPool pool;
  return pool;
}

}  // namespace

struct TapeDocument::Impl {
  Impl() : parser(parsers().Take()) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { parsers().Give(std::move(parser)); }

  std::unique_ptr<simdjson::dom::parser> parser;
  simdjson::dom::element root;  // the object itself
  simdjson::dom::object object;
  std::vector<Member> members;
  std::vector<std::string_view> names;
  std::size_t sourceSize = 0;
};

TapeDocument::TapeDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TapeDocument::TapeDocument(TapeDocument&&) noexcept = default;
TapeDocument& TapeDocument::operator=(TapeDocument&&) noexcept = default;
TapeDocument::~TapeDocument() = default;

std::optional<TapeDocument> TapeDocument::FirstObjectOf(std::string_view text) { return Read(text, true); }
std::optional<TapeDocument> TapeDocument::ObjectOf(std::string_view text) { return Read(text, false); }

std::optional<TapeDocument> TapeDocument::Read(std::string_view text, bool inList) {
  auto impl = std::make_unique<Impl>();
  element root;
  if (impl->parser->parse(text.data(), text.size(), true).get(root)) return std::nullopt;
  element first = root;
  if (inList) {
    simdjson::dom::array list;
    if (root.get_array().get(list) || list.size() == 0) return std::nullopt;
    first = list.at(0).value_unsafe();
  }
  if (first.get_object().get(impl->object)) return std::nullopt;
  impl->root = first;
  impl->sourceSize = text.size();
  if (mayHoldNegativeZero(text) && hasNegativeZero(first)) return std::nullopt;
  sortedMembers(impl->object, impl->members);
  impl->names.reserve(impl->members.size());
  for (const auto& m : impl->members) impl->names.push_back(m.first);
  return TapeDocument(std::move(impl));
}

json TapeDocument::Subset(std::span<const std::vector<std::string_view>> paths) const {
  json out = json::object();
  for (const auto& path : paths) copyPath(impl_->root, path, out);
  return out;
}

const std::vector<std::string_view>& TapeDocument::Names() const { return impl_->names; }

void TapeDocument::AppendMember(std::string& out, std::size_t i) const {
  Writer(out).value(impl_->members[i].second, 0);
}

std::size_t TapeDocument::SourceSize() const { return impl_->sourceSize; }

std::string TapeDocument::Text() const {
  std::string out;
  out.reserve(impl_->sourceSize + 256);
  Writer(out).value(impl_->root, 0);
  return out;
}

void AppendJSONString(std::string& out, std::string_view s) { Sink(out).string(s); }
