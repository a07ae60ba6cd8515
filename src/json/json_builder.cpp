/*
 * Appends compact JSON to one string. needComma_ decides whether a comma goes before the next
 * value: an opening bracket or a key clears it, and every value or closing bracket sets it.
 * Callers must keep brackets balanced and keys and values alternating themselves.
 */
#include "json/json_builder.h"

#include <charconv>

#include "json/json_writer.h"

namespace guild {

void JsonBuilder::BeforeValue() {
  if (needComma_) out_.push_back(',');
  needComma_ = true;
}

JsonBuilder& JsonBuilder::Open(char bracket) {
  BeforeValue();
  out_.push_back(bracket);
  needComma_ = false;
  return *this;
}

// No comma is written before a closing bracket, so "[1,2" closes as "[1,2]". The flag is set so
// that a following sibling gets its comma.
JsonBuilder& JsonBuilder::Close(char bracket) {
  out_.push_back(bracket);
  needComma_ = true;
  return *this;
}

JsonBuilder& JsonBuilder::Key(std::string_view name) {
  BeforeValue();
  json::WriteText(name, out_);
  out_.push_back(':');
  needComma_ = false;
  return *this;
}

JsonBuilder& JsonBuilder::String(std::string_view utf8) {
  BeforeValue();
  json::WriteText(utf8, out_);
  return *this;
}

JsonBuilder& JsonBuilder::Number(std::int64_t value) {
  BeforeValue();
  // 24 bytes hold any int64 in decimal; the longest, the minimum value, takes 20 characters with
  // its minus sign.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, static_cast<std::size_t>(end - digits));
  return *this;
}

JsonBuilder& JsonBuilder::Raw(std::string_view json) {
  BeforeValue();
  out_.append(json);
  return *this;
}

}  // namespace guild
