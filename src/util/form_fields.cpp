/*
 * Keeps an ordered list of name/value pairs, in which a name may repeat, and writes it out as a
 * query string, a header block or a flat JSON object. AddQuery splits a query into pairs through
 * the text helpers; Get, Set and Remove act on the first field with a given name; Join serves both
 * the query and the header form.
 */
#include "util/form_fields.h"

#include <algorithm>

#include "util/text.h"

namespace guild {

void FormFields::Add(std::string_view name, std::string_view value, bool /*toUtf8*/) {
  fields_.push_back({std::string(name), std::string(value)});
}

void FormFields::AddQuery(std::string_view query, bool toUtf8) {
  // A trailing "&" would leave a final empty piece; like a line splitter, it is dropped.
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    // The name is the text before the first "=" and the value the text after the last one, so
    // "a=b=c" gives "a" and "c"; a piece without "=", or an empty piece between two "&", adds a
    // field whose name and value are both "".
    Add(TextBeforeFirst(piece, "="), TextAfterLast(piece, "="), toUtf8);
    start = end + 1;
  }
}

// Only the first field with that name counts, and a missing name reads the same as an empty value.
std::string FormFields::Get(std::string_view name) const {
  const auto it = std::find_if(fields_.begin(), fields_.end(),
                               [&](const Field& field) { return field.name == name; });
  return it == fields_.end() ? std::string() : it->value;
}

// Later fields with the same name keep their values.
void FormFields::Set(std::string_view name, std::string_view value) {
  const auto it = std::find_if(fields_.begin(), fields_.end(),
                               [&](const Field& field) { return field.name == name; });
  if (it == fields_.end()) {
    Add(name, value);
  } else {
    it->value = value;
  }
}

std::string FormFields::Join(std::string_view between, std::string_view separator,
                             bool urlEncode) const {
  std::string out;
  for (const Field& field : fields_) {
    // Addresses are compared, not values, so every field but the first gets a separator even when
    // two fields are equal; no fields give "".
    if (&field != &fields_.front()) out += separator;
    out += field.name;
    out += between;
    // Names are written as given: callers pass fixed, already safe names.
    out += urlEncode ? PercentEncodeBytes(field.value, /*keepSafe=*/true) : field.value;
  }
  return out;
}

std::string FormFields::ToQuery(bool urlEncode) const {
  return Join("=", "&", urlEncode);
}

std::string FormFields::ToHeaders(bool urlEncode) const {
  return Join(": ", "\r\n", urlEncode);
}

// Cleared first, so the list holds exactly the field names in order, duplicates included.
void FormFields::GetNames(std::vector<std::string>& names) const {
  names.clear();
  for (const Field& field : fields_) names.push_back(field.name);
}

void FormFields::GetValues(std::vector<std::string>& values) const {
  values.clear();
  for (const Field& field : fields_) values.push_back(field.value);
}

void FormFields::Clear() {
  fields_.clear();
}

void FormFields::Remove(std::string_view name) {
  const auto it = std::find_if(fields_.begin(), fields_.end(),
                               [&](const Field& field) { return field.name == name; });
  // Only the first field with that name is removed.
  if (it != fields_.end()) fields_.erase(it);
}

std::string FormFields::ToJson() const {
  // Appended in place rather than `"{" + body + "}"`: at -O3 GCC 12 reports a false
  // -Wrestrict inside operator+(const char*, std::string&&).
  std::string json = "{";
  for (const Field& field : fields_) {
    if (&field != &fields_.front()) json += ',';
    json += '"';
    json += field.name;
    json += "\":\"";
    // Only double quotes get a backslash; names and every other character are written as they are.
    json += EscapeQuotes(field.value);
    json += '"';
  }
  json += '}';
  return json;
}

std::string FormFields::EscapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

// One copy is taken off the end, then one off the start: "xax" with "x" gives "a", and "x" alone
// gives "" because after the suffix is gone nothing starts with "x".
std::string FormFields::TrimAffix(std::string_view text, std::string_view affix) {
  if (affix.empty()) return std::string(text);
  if (text.ends_with(affix)) text.remove_suffix(affix.size());
  if (text.starts_with(affix)) text.remove_prefix(affix.size());
  return std::string(text);
}

}  // namespace guild
