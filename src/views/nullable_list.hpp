#pragma once
#include <concepts>
#include <string>
#include <utility>
#include <vector>

#include "common/json_text.hpp"

namespace views {

// A list of view rows. The replies show a list without rows as JSON null, never as [],
// so "no connections" and "not fetched" look alike to the front end; an empty
// NullableList is that absent list. It is an ordinary vector otherwise.
template <class T>
class NullableList : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  NullableList() = default;
  explicit NullableList(std::vector<T> rows) : std::vector<T>(std::move(rows)) {}
};

template <class T>
void to_json(json& j, const NullableList<T>& list) {
  if (list.empty()) {
    j = nullptr;
    return;
  }
  j = json::array();
  for (const T& row : list) j.push_back(json(row));
}

template <class T>
void to_json(ordered_json& j, const NullableList<T>& list) {
  if (list.empty()) {
    j = nullptr;
    return;
  }
  j = ordered_json::array();
  for (const T& row : list) j.push_back(ordered_json(row));
}

// Reads back what to_json wrote: null is the absent list. Anything other than null or an
// array of rows throws json's own exception, so a damaged cached copy reads as a miss.
template <class J, class T>
  requires std::same_as<J, json> || std::same_as<J, ordered_json>
void from_json(const J& j, NullableList<T>& list) {
  list.clear();
  if (j.is_null()) return;
  if (!j.is_array()) throw J::type_error::create(302, "type must be array or null, but is " + std::string(j.type_name()), &j);
  for (const auto& row : j) list.push_back(row.template get<T>());
}

}  // namespace views
