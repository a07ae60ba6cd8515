/*
 * Builds the console text of the stored headers in order, masking each value through
 * MaskHeaderValue with its name.
 */
#include "ws/header_map.h"

#include "core/secret_mask.h"

namespace guild {

std::string HeaderMap::ToString() const {
  std::string text = "{";
  for (const auto& [name, value] : pairs_) {
    if (text.size() > 1) text += ", ";
    text += name;
    text += ": ";
    text += MaskHeaderValue(name, value);
  }
  text += "}";
  return text;
}

}  // namespace guild
