/*
 * Models a device as a nested JSON tree in which each path segment is a key and keys starting with
 * "_" hold metadata: leaves have `_object` false with `_value`, `_type` and `_timestamp`, objects
 * have `_object` true, and instance tables are keyed by decimal numbers. `Matches` and `Project`
 * only read a document, for the list endpoints. `InvalidTaskReason` and `MisfitParameter` vet a
 * task before it is stored or applied. `ApplyTask` then changes the document: `SetParameter`
 * builds missing paths, `refresh` restamps subtrees and fills freshly created instances, and the
 * add, delete and reboot helpers edit tables and boot stamps.
 */
#include "document.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <optional>
#include <regex>
#include <set>

namespace acssim {

std::string ISOTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Milliseconds are taken once, so the seconds and the fraction come from the same count.
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  // Division truncates toward zero, so a time before the epoch needs one second less. For example,
  // ms = -1500 gives secs -1, then -2, and the fraction below becomes 500, which is 1.5 s before
  // the epoch.
  if (ms % 1000 < 0) --secs;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(((ms % 1000) + 1000) % 1000));
  return buf;
}

// Always yields at least one segment, because the loop also runs for an empty rest. "" gives {""},
// "a..b" gives {"a","","b"} and "a." gives {"a",""}, so callers either strip a trailing dot or
// reject empty segments.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) dot = path.size();
    out.emplace_back(path.substr(start, dot - start));
    start = dot + 1;
  }
  return out;
}

namespace {

bool startsWithUnderscore(const std::string& s) { return !s.empty() && s[0] == '_'; }

std::string stripTrailingDot(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Walks the segments from the root. It returns nullptr as soon as a step meets a non-object or a
// missing key, and returns the root itself for an empty segment list.
const json* lookup(const json& doc, const std::vector<std::string>& segs) {
  const json* node = &doc;
  for (const auto& seg : segs) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(seg);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

json* lookupMutable(json& doc, const std::vector<std::string>& segs) {
  json* node = &doc;
  for (const auto& seg : segs) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(seg);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

// An instance key is a non-empty run of ASCII digits, such as "3" or "0012".
bool isInstanceKey(const std::string& k) {
  return !k.empty() && std::all_of(k.begin(), k.end(), [](unsigned char c) { return std::isdigit(c); });
}

// ---- query --------------------------------------------------------------------------------

bool valueEquals(const json& a, const json& b) {
  // Numbers compare by value, so 1 equals 1.0. Everything else uses the JSON library's type-aware
  // equality.
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return a == b;
}

bool fieldEquals(const json* field, const json& v) {
  // A missing field matches only a null condition, as in MongoDB.
  if (!field) return v.is_null();
  // A scalar condition against an array field matches when any element equals it. An array
  // condition compares the whole array.
  if (field->is_array() && !v.is_array()) {
    return std::any_of(field->begin(), field->end(), [&](const json& e) { return valueEquals(e, v); });
  }
  return valueEquals(*field, v);
}

int compareValues(const json& a, const json& b, bool& comparable) {
  // Only number-number and string-string pairs can be ordered. Strings compare bytewise. Any other
  // pair clears `comparable`, so the caller treats the range test as failing.
  comparable = true;
  if (a.is_number() && b.is_number()) {
    double x = a.get<double>(), y = b.get<double>();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.is_string() && b.is_string()) {
    return a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
  }
  comparable = false;
  return 0;
}

bool regexMatches(const json* field, const json& pattern, const std::string& options) {
  if (!pattern.is_string()) throw QueryError("$regex has to be a string");
  // Only "i" changes matching. "m", "s" and "x" are accepted and ignored, and any other flag
  // throws.
  auto flags = std::regex::ECMAScript;
  for (char c : options) {
    if (c == 'i') flags |= std::regex::icase;
    else if (c != 'm' && c != 's' && c != 'x') throw QueryError("invalid flag in regex options");
  }
  std::regex re;
  // The pattern is compiled before the field is checked, so a bad pattern throws even when the
  // field is missing or not a string.
  try {
    re = std::regex(pattern.get<std::string>(), flags);
  } catch (const std::regex_error& e) {
    throw QueryError(std::string("invalid regex: ") + e.what());
  }
  if (!field || !field->is_string()) return false;
  return std::regex_search(field->get_ref<const std::string&>(), re);
}

bool isOperatorObject(const json& cond) {
  if (!cond.is_object() || cond.empty()) return false;
  // Only the first key decides. An object whose first key starts with "$" is read entirely as
  // operators, and any other object is compared as a plain value.
  return cond.begin().key().starts_with("$");
}

bool fieldMatches(const json* field, const json& cond) {
  if (!isOperatorObject(cond)) return fieldEquals(field, cond);
  // Every operator in the object must hold, so `{"$gt":1,"$lt":5}` is a range.
  for (const auto& [op, v] : cond.items()) {
    if (op == "$eq") {
      if (!fieldEquals(field, v)) return false;
    } else if (op == "$ne") {
      if (fieldEquals(field, v)) return false;
    } else if (op == "$in" || op == "$nin") {
      if (!v.is_array()) throw QueryError(op + " needs an array");
      bool any = std::any_of(v.begin(), v.end(), [&](const json& e) { return fieldEquals(field, e); });
      if (any != (op == "$in")) return false;
    } else if (op == "$exists") {
      // Booleans are taken as they are. Any number other than 0, and any non-number, counts as
      // true.
      bool want = v.is_boolean() ? v.get<bool>() : !(v.is_number() && v.get<double>() == 0);
      if ((field != nullptr) != want) return false;
    } else if (op == "$regex") {
      std::string options;
      // `$regex` reads its sibling `$options` here. The `$options` branch below only checks that
      // the pair is complete.
      if (auto it = cond.find("$options"); it != cond.end()) {
        if (!it->is_string()) throw QueryError("$options has to be a string");
        options = it->get<std::string>();
      }
      if (!regexMatches(field, v, options)) return false;
    } else if (op == "$options") {
      if (!cond.contains("$regex")) throw QueryError("$options needs a $regex");
    } else if (op == "$gt" || op == "$gte" || op == "$lt" || op == "$lte") {
      // A missing field or an incomparable pair fails every range operator.
      if (!field) return false;
      bool comparable = false;
      int c = compareValues(*field, v, comparable);
      if (!comparable) return false;
      if ((op == "$gt" && !(c > 0)) || (op == "$gte" && !(c >= 0)) || (op == "$lt" && !(c < 0)) ||
          (op == "$lte" && !(c <= 0)))
        return false;
    } else {
      throw QueryError("unknown operator: " + op);
    }
  }
  return true;
}

// ---- values -------------------------------------------------------------------------------

std::string jsText(const json& v) {
  // Renders a value as JavaScript's String() would. A whole float below 1e15 loses its fraction
  // (3.0 becomes "3"), and other floats, null, arrays and objects use the JSON text.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
    return v.dump();
  }
  return v.dump();
}

// JavaScript parseInt: optional blanks and sign, then at least one digit; the rest is ignored.
std::optional<long long> parseIntJS(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  size_t digits = i;
  long long n = 0;
  // At most 18 digits are read, which keeps `n` inside a long long. "1234567890123456789" yields
  // 123456789012345678.
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - digits < 18) {
    n = n * 10 + (s[i++] - '0');
  }
  if (i == digits) return std::nullopt;
  return neg ? -n : n;
}

// What the ACS stores for a task value of the given type.
json coerce(const json& v, const std::string& type) {
  if (type == "xsd:boolean") {
    if (v.is_boolean()) return v;
    // Any nonzero number becomes true. Strings outside the listed spellings, and other kinds of
    // value, are stored unchanged.
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      if (s == "true" || s == "TRUE" || s == "True" || s == "1") return true;
      if (s == "false" || s == "FALSE" || s == "False" || s == "0") return false;
    }
    return v;
  }
  if (type == "xsd:int" || type == "xsd:unsignedInt") {
    if (v.is_number_integer()) return v;
    // Floats are truncated toward zero (-2.7 becomes -2), and strings go through parseIntJS
    // ("12px" becomes 12). A value that cannot be read as an integer is kept as it is.
    if (v.is_number_float()) return static_cast<long long>(std::trunc(v.get<double>()));
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
      if (auto n = parseIntJS(v.get<std::string>())) return *n;
    }
    return v;
  }
  // Every other declared type is stored as text.
  return jsText(v);
}

std::string inferType(const json& v) {
  if (v.is_boolean()) return "xsd:boolean";
  if (v.is_number()) return "xsd:int";
  return "xsd:string";
}

bool nameHasPassword(const std::string& name) {
  std::string lower(name.size(), '\0');
  std::transform(name.begin(), name.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Case-insensitive, so "WPAPassword" and "PASSWORDHint" both match.
  return lower.find("password") != std::string::npos;
}

json objectNode(const std::string& ts) {
  return json{{"_object", true}, {"_writable", true}, {"_timestamp", ts}};
}

// Restamps every node carrying `_object`, which includes leaves, and recurses only into
// non-metadata object children.
void touch(json& node, const std::string& ts) {
  if (!node.is_object()) return;
  if (node.contains("_object")) node["_timestamp"] = ts;
  for (auto& [k, child] : node.items()) {
    if (!startsWithUnderscore(k) && child.is_object()) touch(child, ts);
  }
}

// A node without `_object` defaults to true and is therefore not a leaf.
bool isLeaf(const json& node) { return node.is_object() && node.value("_object", true) == false; }

bool hasLeaves(const json& node) {
  for (const auto& [k, child] : node.items()) {
    if (!startsWithUnderscore(k) && isLeaf(child)) return true;
  }
  return false;
}

// The value a CPE gives a parameter it has just created.
json emptyValue(const std::string& type) {
  if (type == "xsd:boolean") return false;
  if (type == "xsd:int" || type == "xsd:unsignedInt") return 0;
  if (type == "xsd:dateTime") return "0001-01-01T00:00:00.000Z";
  return "";
}

// A CPE creates an instance with all its parameters at their defaults, and the ACS learns
// them at the next refresh. An instance `key` of `table` that has no parameter yet gets those
// of its first sibling that has some, each at the empty value of its type.
void fillNewInstance(json& table, const std::string& key, const std::string& ts) {
  json& inst = table[key];
  // An instance that is not an object, or that already has parameters, is left alone.
  if (!inst.is_object() || hasLeaves(inst)) return;
  for (const auto& [k, sibling] : table.items()) {
    if (k == key || !isInstanceKey(k) || !sibling.is_object() || !hasLeaves(sibling)) continue;
    for (const auto& [name, leaf] : sibling.items()) {
      if (startsWithUnderscore(name) || !isLeaf(leaf)) continue;
      std::string type = leaf.value("_type", std::string("xsd:string"));
      inst[name] = json{{"_object", false}, {"_writable", leaf.value("_writable", true)},
                        {"_value", emptyValue(type)}, {"_type", type}, {"_timestamp", ts}};
    }
    // Only the first sibling with parameters is used as the template.
    return;
  }
}

// Depth-first: every instance found anywhere below `node` is offered a template from its own
// table.
void fillNewInstances(json& node, const std::string& ts) {
  if (!node.is_object()) return;
  for (auto& [k, child] : node.items()) {
    if (startsWithUnderscore(k) || !child.is_object()) continue;
    if (isInstanceKey(k)) fillNewInstance(node, k, ts);
    fillNewInstances(child, ts);
  }
}

void refresh(json& doc, const std::string& path, const std::string& ts) {
  std::string p = stripTrailingDot(path);
  // An empty path or a bare "." refreshes the whole document.
  if (p.empty()) {
    for (auto& [k, child] : doc.items()) {
      if (!startsWithUnderscore(k) && child.is_object()) touch(child, ts);
    }
    fillNewInstances(doc, ts);
    return;
  }
  auto segs = SplitPath(p);
  json* node = lookupMutable(doc, segs);
  // A path that is not in the document refreshes nothing.
  if (!node) return;
  touch(*node, ts);
  fillNewInstances(*node, ts);
  // Refreshing an instance itself, such as "A.B.3", also fills it from its siblings in the parent
  // table, which the recursive pass alone cannot reach.
  if (segs.size() > 1 && isInstanceKey(segs.back())) {
    std::string key = segs.back();
    segs.pop_back();
    if (json* table = lookupMutable(doc, segs)) fillNewInstance(*table, key, ts);
  }
}

// A new instance carries the empty sub-tables its siblings have, as a CPE creates them.
json newInstance(const json& table, const std::string& ts) {
  json inst = objectNode(ts);
  for (const auto& [k, sibling] : table.items()) {
    if (!isInstanceKey(k) || !sibling.is_object()) continue;
    for (const auto& [ck, child] : sibling.items()) {
      // Only object children of the first instance are considered, and the `break` below stops
      // after that instance.
      if (startsWithUnderscore(ck) || !child.is_object() || child.value("_object", false) != true) continue;
      // A child counts as a table when each of its non-metadata keys is an instance key; an empty
      // object qualifies too. For example, a sibling "1" holding "Conn" with keys {"1","_object"}
      // gives the new instance an empty "Conn".
      bool isTable = std::none_of(child.items().begin(), child.items().end(), [](const auto& kv) {
        return !startsWithUnderscore(kv.key()) && !isInstanceKey(kv.key());
      });
      if (isTable) inst[ck] = objectNode(ts);
    }
    break;
  }
  return inst;
}

int addObject(json& doc, const ordered_json& task, const ApplyOptions& options, const std::string& ts) {
  std::string p = stripTrailingDot(task.value("objectName", std::string{}));
  json* table = p.empty() ? nullptr : lookupMutable(doc, SplitPath(p));
  // A missing table is a 9005 fault on the CPE, which the ACS swallows: nothing happens.
  if (!table || !table->is_object() || table->value("_object", true) != true) return 0;
  long long maxInstance = 0;
  for (const auto& [k, v] : table->items()) {
    // Keys of 10 or more digits are skipped, which keeps `stoll` in range and the returned number
    // within int. Keys {1,2,5} give instance 6, and an empty table gives 1.
    if (isInstanceKey(k) && k.size() < 10) maxInstance = std::max(maxInstance, std::stoll(k));
  }
  std::string key = std::to_string(maxInstance + 1);
  json inst = newInstance(*table, ts);
  (*table)[key] = std::move(inst);
  (*table)["_timestamp"] = ts;
  if (auto it = task.find("parameterValues"); it != task.end() && it->is_array()) {
    for (const auto& pv : *it) {
      if (!pv.is_array() || pv.empty() || !pv[0].is_string()) continue;
      std::string type = pv.size() > 2 && pv[2].is_string() ? pv[2].get<std::string>() : "";
      // The dump and parse pass turns the ordered_json value into a json one. An entry without a
      // value sets "".
      json value = pv.size() > 1 ? json::parse(pv[1].dump()) : json("");
      // Parameter names are relative to the new instance, so a name "X" lands at "<table>.<n>.X".
      SetParameter(doc, p + "." + key + "." + pv[0].get<std::string>(), value, type, options, ts);
    }
  }
  return static_cast<int>(maxInstance + 1);
}

void deleteObject(json& doc, const std::string& path) {
  auto segs = SplitPath(stripTrailingDot(path));
  // A path whose last segment is empty, such as "", deletes nothing.
  if (segs.empty() || segs.back().empty()) return;
  std::string last = segs.back();
  segs.pop_back();
  // Erases the key from its parent. A missing parent, or a parent that is not an object, is a
  // no-op.
  if (json* parent = lookupMutable(doc, segs); parent && parent->is_object()) parent->erase(last);
}

void rebootNode(json& doc, const char* name, const std::string& ts) {
  // Writes a top-level dateTime leaf holding the time of the event.
  doc[name] = json{{"_object", false}, {"_value", ts}, {"_type", "xsd:dateTime"}, {"_timestamp", ts}};
  doc["_lastBoot"] = ts;
  // UpTime is reset under whichever of the two data-model roots the document has.
  for (const char* root : {"InternetGatewayDevice", "Device"}) {
    if (json* up = lookupMutable(doc, {root, "DeviceInfo", "UpTime"}); up && up->is_object()) {
      (*up)["_value"] = 0;
      (*up)["_timestamp"] = ts;
    }
  }
}

bool nonEmptyStringArray(const ordered_json& v) {
  return v.is_array() && !v.empty() &&
         std::all_of(v.begin(), v.end(), [](const ordered_json& e) { return e.is_string() && !e.get_ref<const std::string&>().empty(); });
}

}  // namespace

// Only entries that give a string type in third place are checked. Types other than int,
// unsignedInt and boolean always fit.
std::string MisfitParameter(const ordered_json& task) {
  if (task.value("name", std::string{}) != "setParameterValues") return {};
  for (const auto& pv : task.value("parameterValues", ordered_json::array())) {
    if (!pv.is_array() || pv.size() < 3 || !pv[0].is_string() || !pv[2].is_string()) continue;
    const std::string type = pv[2].get<std::string>();
    const auto& v = pv[1];
    bool fits = true;
    if (type == "xsd:int" || type == "xsd:unsignedInt") {
      std::optional<long long> n;
      if (v.is_number_integer()) n = v.get<long long>();
      else if (v.is_number_float() && std::floor(v.get<double>()) == v.get<double>()) n = static_cast<long long>(v.get<double>());
      else if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        auto parsed = parseIntJS(s);
        // A string fits only when it is the canonical form of its integer: "42" fits, while "042",
        // "+42", " 42" and "4.0" do not.
        if (parsed && std::to_string(*parsed) == s) n = parsed;
      }
      // An unsignedInt must also be zero or more.
      fits = n && (type == "xsd:int" || *n >= 0);
    } else if (type == "xsd:boolean") {
      // A boolean fits when coerce turns it into a boolean. "yes" stays a string and so is a
      // misfit.
      fits = coerce(json::parse(v.dump()), type).is_boolean();
    }
    if (!fits) return pv[0].get<std::string>();
  }
  return {};
}

bool Matches(const json& doc, const json& query, bool expandValues) {
  if (!query.is_object()) throw QueryError("query must be an object");
  // Every top-level key must match.
  for (const auto& [key, cond] : query.items()) {
    if (key == "$and" || key == "$or" || key == "$nor") {
      if (!cond.is_array()) throw QueryError(key + " must be an array");
      size_t hits = 0;
      // Each subquery is evaluated, so an invalid operator anywhere throws even when the outcome
      // is already known.
      for (const auto& sub : cond) hits += Matches(doc, sub, expandValues) ? 1 : 0;
      bool ok = key == "$and" ? hits == cond.size() : key == "$or" ? hits > 0 : hits == 0;
      if (!ok) return false;
      continue;
    }
    if (key.starts_with("$")) throw QueryError("unknown top level operator: " + key);
    auto segs = SplitPath(key);
    // With expandValues, "A.B" is matched on "A.B._value", while "A._timestamp" is matched as
    // written.
    if (expandValues && !startsWithUnderscore(segs.back())) segs.push_back("_value");
    if (!fieldMatches(lookup(doc, segs), cond)) return false;
  }
  return true;
}

json Project(const json& doc, const std::string& projection) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start <= projection.size()) {
    size_t comma = projection.find(',', start);
    if (comma == std::string::npos) comma = projection.size();
    std::string p = projection.substr(start, comma - start);
    // Trims blanks and tabs. Pieces left empty, as in "a,,b", are dropped.
    auto b = p.find_first_not_of(" \t"), e = p.find_last_not_of(" \t");
    if (b != std::string::npos) paths.push_back(p.substr(b, e - b + 1));
    start = comma + 1;
  }
  // No usable path, including an empty projection, returns the whole document.
  if (paths.empty()) return doc;
  std::sort(paths.begin(), paths.end());
  json out = json::object();
  if (auto it = doc.find("_id"); it != doc.end()) out["_id"] = *it;
  std::string covered;  // the last kept path; sorted order puts its descendants right after it
  for (const auto& p : paths) {
    // After sorting, "A" precedes "A.B", so a path under an already kept one is skipped because it
    // was copied with its ancestor.
    if (!covered.empty() && (p == covered || p.starts_with(covered + "."))) continue;
    covered = p;
    auto segs = SplitPath(p);
    const json* src = &doc;
    json* dst = &out;
    for (size_t i = 0; i < segs.size(); ++i) {
      // A path that runs into a non-object or a missing key stops there, and the parents created
      // so far remain as empty objects.
      if (!src->is_object()) break;
      auto it = src->find(segs[i]);
      if (it == src->end()) break;
      src = &*it;
      if (i + 1 == segs.size()) {
        (*dst)[segs[i]] = *src;
      } else {
        json& d = (*dst)[segs[i]];
        if (!d.is_object()) d = json::object();
        dst = &d;
      }
    }
  }
  return out;
}

std::string InvalidTaskReason(const ordered_json& task) {
  static const std::set<std::string> names = {"getParameterValues", "setParameterValues", "refreshObject",
                                              "deleteObject",       "addObject",          "download",
                                              "provisions",         "reboot",             "factoryReset"};
  auto name = task.find("name");
  if (name == task.end() || !name->is_string() || !names.contains(name->get<std::string>())) {
    return "Invalid task name";
  }
  const auto& n = name->get_ref<const std::string&>();
  // getParameterValues needs a non-empty array of non-empty strings.
  if (n == "getParameterValues" && !nonEmptyStringArray(task.value("parameterNames", ordered_json()))) {
    return "Missing 'parameterNames' property";
  }
  if (n == "setParameterValues") {
    auto pv = task.value("parameterValues", ordered_json());
    if (!pv.is_array() || pv.empty()) return "Missing 'parameterValues' property";
    for (const auto& e : pv) {
      // Each entry must be [non-empty name, string, number or boolean value, optional string
      // type].
      if (!e.is_array() || e.size() < 2 || !e[0].is_string() || e[0].get_ref<const std::string&>().empty() ||
          !(e[1].is_string() || e[1].is_number() || e[1].is_boolean()) || (e.size() > 2 && !e[2].is_string())) {
        return "Invalid parameter value";
      }
    }
  }
  if (n == "refreshObject" && !task.value("objectName", ordered_json()).is_string()) {
    return "Missing 'objectName' property";
  }
  if ((n == "deleteObject" || n == "addObject")) {
    auto o = task.value("objectName", ordered_json());
    // addObject accepts an empty string as objectName, while deleteObject needs a non-empty one.
    if (!o.is_string() || (n == "deleteObject" && o.get_ref<const std::string&>().empty())) {
      return "Missing 'objectName' property";
    }
  }
  return {};
}

void SetParameter(json& doc, const std::string& path, const json& value, const std::string& type,
                  const ApplyOptions& options, const std::string& ts) {
  auto segs = SplitPath(path);
  // Any empty segment, as in "A..B" or "A.B.", drops the whole set.
  if (segs.empty() || std::any_of(segs.begin(), segs.end(), [](const std::string& s) { return s.empty(); })) return;
  json* node = &doc;
  for (size_t i = 0; i + 1 < segs.size(); ++i) {
    json& next = (*node)[segs[i]];
    // Missing parents, and any non-object in the way, become fresh object nodes, so setting
    // "A.B.C" over a leaf "A.B" turns that leaf into an object.
    if (!next.is_object()) next = objectNode(ts);
    node = &next;
  }
  json& leaf = (*node)[segs.back()];
  if (!leaf.is_object()) leaf = json::object();
  std::string t = type;
  // The type comes from the task, else from the stored leaf, else from the value itself.
  if (t.empty()) t = leaf.contains("_type") ? leaf["_type"].get<std::string>() : inferType(value);
  leaf["_object"] = false;
  // Every leaf written here is marked writable, whatever it was before.
  leaf["_writable"] = true;
  leaf["_value"] = options.passwordsReadBackEmpty && nameHasPassword(segs.back()) ? json("") : coerce(value, t);
  leaf["_type"] = t;
  leaf["_timestamp"] = ts;
}

int ApplyTask(json& doc, const ordered_json& task, const ApplyOptions& options,
              std::chrono::system_clock::time_point now) {
  const std::string ts = ISOTime(now);
  const std::string name = task.value("name", std::string{});
  int instance = 0;
  // Tasks with names not handled here, such as download or provisions, change only the inform
  // stamp below.
  if (name == "setParameterValues") {
    for (const auto& pv : task.value("parameterValues", ordered_json::array())) {
      if (!pv.is_array() || pv.size() < 2 || !pv[0].is_string()) continue;
      std::string type = pv.size() > 2 && pv[2].is_string() ? pv[2].get<std::string>() : "";
      SetParameter(doc, pv[0].get<std::string>(), json::parse(pv[1].dump()), type, options, ts);
    }
  } else if (name == "getParameterValues") {
    for (const auto& n : task.value("parameterNames", ordered_json::array())) {
      if (n.is_string()) refresh(doc, n.get<std::string>(), ts);
    }
  } else if (name == "refreshObject") {
    refresh(doc, task.value("objectName", std::string{}), ts);
  } else if (name == "addObject") {
    instance = addObject(doc, task, options, ts);
  } else if (name == "deleteObject") {
    deleteObject(doc, task.value("objectName", std::string{}));
  } else if (name == "reboot") {
    rebootNode(doc, "Reboot", ts);
  } else if (name == "factoryReset") {
    rebootNode(doc, "FactoryReset", ts);
    doc["_lastBootstrap"] = ts;
  }
  // Each applied task counts as a session, so the inform time moves forward.
  doc["_lastInform"] = ts;
  return instance;
}

}  // namespace acssim
