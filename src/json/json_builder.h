#pragma once
// Compact JSON written member by member, straight into one string: for the texts built on
// every event, where a document's nodes and their allocations would cost more than the text.
// Strings are escaped exactly as JsonDocument::ToText writes them.

#include <cstdint>
#include <string>
#include <string_view>

namespace guild {

class JsonBuilder {
 public:
  explicit JsonBuilder(std::size_t capacity = 1024) { out_.reserve(capacity); }

  JsonBuilder& BeginObject() { return Open('{'); }
  JsonBuilder& EndObject() { return Close('}'); }
  JsonBuilder& BeginArray() { return Open('['); }
  JsonBuilder& EndArray() { return Close(']'); }
  // The name of the next member; its value follows.
  JsonBuilder& Key(std::string_view name);
  JsonBuilder& String(std::string_view utf8);
  JsonBuilder& Number(std::int64_t value);
  // A value already written as JSON text.
  JsonBuilder& Raw(std::string_view json);

  // Shorthands for a member.
  JsonBuilder& Member(std::string_view name, std::string_view utf8) {
    return Key(name).String(utf8);
  }
  JsonBuilder& Member(std::string_view name, std::int64_t value) { return Key(name).Number(value); }

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  JsonBuilder& Open(char bracket);
  JsonBuilder& Close(char bracket);
  void BeforeValue();

  std::string out_;
  bool needComma_ = false;
};

}  // namespace guild
