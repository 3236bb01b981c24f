#pragma once
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.hpp"

// A device document read without a node per value: parsed once into a flat tape, written
// back out directly from it. Meant for documents of a megabyte that a reply mostly passes
// through, where building a json tree costs far more than the parse.
//
// Every text it writes is byte for byte what JSONText writes for the same document decoded
// into a json: members sorted by byte order, the last of duplicate names winning, the same
// number forms and escapes.
class TapeDocument {
 public:
  // The first element of a JSON array, when it is an object (the shape of an NBI device
  // query reply). Empty when the text is not such a list, and also when this reader could
  // not promise the exact json forms (a -0 in the text, numbers beyond 64 bits, nesting
  // deeper than it allows...): the caller then decodes with json::parse, which has the
  // final word on what the text holds.
  static std::optional<TapeDocument> FirstObjectOf(std::string_view text);
  // The same for text that is the object itself (a cached copy).
  static std::optional<TapeDocument> ObjectOf(std::string_view text);

  TapeDocument(TapeDocument&&) noexcept;
  TapeDocument& operator=(TapeDocument&&) noexcept;
  ~TapeDocument();

  // Only the members on these paths, as json: each path is followed from the top while the
  // nodes are objects; where it ends or meets a node of another kind, that node is copied
  // whole. Members on no path are absent.
  json Subset(std::span<const std::vector<std::string_view>> paths) const;

  // The object's member names, sorted, each once.
  const std::vector<std::string_view>& Names() const;
  // Appends JSONText of the member Names()[i].
  void AppendMember(std::string& out, std::size_t i) const;
  // The length of the text it was read from: about the length of what it writes.
  std::size_t SourceSize() const;
  // JSONText of the whole object.
  std::string Text() const;

 private:
  struct Impl;
  static std::optional<TapeDocument> Read(std::string_view text, bool inList);
  explicit TapeDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Appends `s` as a JSON string the way JSONText writes one (s must be valid UTF-8).
void AppendJSONString(std::string& out, std::string_view s);
