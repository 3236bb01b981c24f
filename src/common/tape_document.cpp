#include "common/tape_document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>

#include <simdjson.h>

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

using Member = std::pair<std::string_view, element>;

// Members sorted by name with duplicates dropped, the last one kept as json keeps it.
void sortedMembers(simdjson::dom::object obj, std::vector<Member>& out) {
  out.clear();
  for (auto kv : obj) out.emplace_back(kv.key, kv.value);
  std::stable_sort(out.begin(), out.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
  std::size_t w = 0;
  for (std::size_t r = 0; r < out.size(); ++r) {
    if (r + 1 < out.size() && out[r + 1].first == out[r].first) continue;
    out[w++] = out[r];
  }
  out.resize(w);
}

template <class Int>
void appendInt(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void value(element e, std::size_t depth) {
    switch (e.type()) {
      case element_type::NULL_VALUE: out_ += "null"; break;
      case element_type::BOOL: out_ += bool(e) ? "true" : "false"; break;
      case element_type::INT64: {
        std::int64_t v = int64_t(e);
        if (v >= 0) appendInt(out_, static_cast<std::uint64_t>(v)); else appendInt(out_, v);
        break;
      }
      case element_type::UINT64: appendInt(out_, uint64_t(e)); break;
      case element_type::DOUBLE: out_ += json(double(e)).dump(); break;  // rare in device documents
      case element_type::STRING: AppendJSONString(out_, std::string_view(e)); break;
      case element_type::ARRAY: {
        out_ += '[';
        bool first = true;
        for (element v : asArray(e)) {
          if (!first) out_ += ',';
          first = false;
          value(v, depth + 1);
        }
        out_ += ']';
        break;
      }
      case element_type::OBJECT: {
        if (scratch_.size() <= depth) scratch_.resize(depth + 1);
        std::vector<Member>& members = scratch_[depth];
        sortedMembers(asObject(e), members);
        out_ += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (i) out_ += ',';
          AppendJSONString(out_, members[i].first);
          out_ += ':';
          value(members[i].second, depth + 1);
        }
        out_ += '}';
        break;
      }
    }
  }

 private:
  std::string& out_;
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

struct TapeDocument::Impl {
  simdjson::dom::parser parser;
  simdjson::dom::element root;  // the object itself
  simdjson::dom::object object;
  std::vector<Member> members;
  std::vector<std::string_view> names;
};

TapeDocument::TapeDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TapeDocument::TapeDocument(TapeDocument&&) noexcept = default;
TapeDocument& TapeDocument::operator=(TapeDocument&&) noexcept = default;
TapeDocument::~TapeDocument() = default;

std::optional<TapeDocument> TapeDocument::FirstObjectOf(std::string_view text) {
  auto impl = std::make_unique<Impl>();
  element root;
  if (impl->parser.parse(text.data(), text.size(), true).get(root)) return std::nullopt;
  simdjson::dom::array list;
  if (root.get_array().get(list) || list.size() == 0) return std::nullopt;
  element first = list.at(0).value_unsafe();
  if (first.get_object().get(impl->object)) return std::nullopt;
  impl->root = first;
  if (hasNegativeZero(first)) return std::nullopt;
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

std::string TapeDocument::Text() const {
  std::string out;
  Writer(out).value(impl_->root, 0);
  return out;
}

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    const char* rep = nullptr;
    char ctl[7];
    std::size_t skip = 0;
    switch (c) {
      case '"': rep = "\\\""; break;
      case '\\': rep = "\\\\"; break;
      case '\b': rep = "\\b"; break;
      case '\f': rep = "\\f"; break;
      case '\n': rep = "\\n"; break;
      case '\r': rep = "\\r"; break;
      case '\t': rep = "\\t"; break;
      case '<': rep = "\\u003c"; break;
      case '>': rep = "\\u003e"; break;
      case '&': rep = "\\u0026"; break;
      case 0xE2:
        if (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          rep = static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          skip = 2;
        }
        break;
      default:
        if (c < 0x20) {
          ctl[0] = '\\', ctl[1] = 'u', ctl[2] = '0', ctl[3] = '0', ctl[4] = kHex[c >> 4], ctl[5] = kHex[c & 15];
          ctl[6] = 0;
          rep = ctl;
        }
    }
    if (!rep) continue;
    out.append(s.data() + run, i - run);
    out += rep;
    i += skip;
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}
