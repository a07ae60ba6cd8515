/*
 * Writes JSON text. WriteText escapes one string for JsonBuilder, and WriteNode writes a whole
 * node tree iteratively, using an explicit stack of frames instead of recursion. Escaping is
 * driven by 256-entry tables chosen from the escape and validUtf8 options; a byte whose entry is
 * zero is copied as it is. Output writes through a raw cursor into the caller's string, growing it
 * ahead of need, and trims it to the written length only when destroyed.
 */
#include "json/json_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "json/json_number.h"
#include "json/json_text.h"

namespace guild::json {
namespace {

// Escape letter of each byte; kSurrogateLead marks the first byte of a possible lone
// surrogate, which needs a look at the next byte.
constexpr unsigned char kSurrogateLead = 1;

// Only the quote, backslash, slash and five control characters get escape letters; other control
// bytes keep zero and are copied raw. With escape off, the table keeps at most the 0xED mark, and
// kRawWtf8 passes every byte through.
constexpr std::array<unsigned char, 256> MakeTable(bool escape, bool validUtf8) {
  std::array<unsigned char, 256> table{};
  if (escape) {
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
  }
  if (validUtf8) table[0xED] = kSurrogateLead;
  return table;
}

constexpr auto kEscapeUtf8 = MakeTable(true, true);
constexpr auto kEscapeWtf8 = MakeTable(true, false);
constexpr auto kRawUtf8 = MakeTable(false, true);
constexpr auto kRawWtf8 = MakeTable(false, false);

// Appends into a std::string through a raw cursor; the string is cut to size at the end.
class Output {
 public:
  // Uses the spare capacity when more than 64 bytes are free, else asks for 256. Grow then resizes
  // the string, so its size runs ahead of the text until the destructor cuts it back.
  explicit Output(std::string& out) : out_(out) {
    Grow(out.capacity() > out.size() + 64 ? out.capacity() - out.size() : 256);
  }
  // While an Output lives, its string must not be used elsewhere: cursor_ points into its buffer,
  // and its size is not yet the written length.
  ~Output() { out_.resize(static_cast<std::size_t>(cursor_ - out_.data())); }

  void Room(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - cursor_) < bytes) Grow(bytes);
  }
  void Put(char c) {
    Room(1);
    *cursor_++ = c;
  }
  // No bounds check here; the caller must call Room first, as WriteString does for a two-byte
  // escape.
  void PutUnchecked(char c) { *cursor_++ = c; }
  void Append(const char* text, std::size_t length) {
    Room(length);
    std::memcpy(cursor_, text, length);
    cursor_ += length;
  }
  void Append(std::string_view text) { Append(text.data(), text.size()); }
  void Repeat(char c, std::size_t count) {
    Room(count);
    std::memset(cursor_, c, count);
    cursor_ += count;
  }

 private:
  // On the first call cursor_ is null, so existing content counts as used. A 10-byte string with
  // capacity 15 asks for 256, giving max(20, 10 + 256 + 64) = 330. The cursor is recomputed from
  // the used count because resize can move the buffer.
  void Grow(std::size_t bytes) {
    const std::size_t used = cursor_ == nullptr ? out_.size() : cursor_ - out_.data();
    const std::size_t size = std::max(out_.size() * 2, used + bytes + 64);
    out_.resize(size);
    cursor_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
};

// Runs of bytes whose table entry is zero are copied with one Append each, and the byte that
// stopped the run is handled after.
void WriteString(Output& out, std::string_view text, const std::array<unsigned char, 256>& table) {
  out.Put('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char* run = p;
    while (p < end && table[*p] == 0) ++p;
    out.Append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p >= end) break;
    const unsigned char letter = table[*p];
    if (letter == kSurrogateLead) {
      // When the lead has at least two bytes after it and the next one is 0xA0 or above, all three
      // bytes are replaced by the fixed three-byte sequence. Otherwise the lead alone is copied,
      // and scanning resumes at the following byte.
      if (p + 2 < end && p[1] >= 0xA0) {
        out.Append("\xEF\xBF\xBD", 3);
        p += 3;
      } else {
        out.Put(static_cast<char>(*p++));
      }
      continue;
    }
    out.Room(2);
    out.PutUnchecked('\\');
    out.PutUnchecked(static_cast<char>(letter));
    ++p;
  }
  out.Put('"');
}

void WriteScalar(Output& out, const Node* node, const std::array<unsigned char, 256>& table) {
  switch (node->kind) {
    case Kind::kString:
      WriteString(out, node->Text(), table);
      return;
    default: {
      char buffer[kNumberBufferSize];
      out.Append(Literal(node, buffer));
      return;
    }
  }
}

}  // namespace

// Invalid input is rewritten into the local copy, and utf8 then views that copy, which lives until
// return. This path appends straight to text and always escapes, '/' included.
void WriteText(std::string_view utf8, std::string& text) {
  std::string sanitized;
  if (ValidUtf8Prefix(utf8) != utf8.size()) {
    AppendSanitizedUtf8(sanitized, utf8);
    utf8 = sanitized;
  }
  // Valid UTF-8 holds no lone surrogate, so the table without that check writes the same.
  const auto& table = kEscapeWtf8;
  text.push_back('"');
  std::size_t run = 0;
  // Bytes between escapes are appended in one piece starting at run. For a"b it appends a, then a
  // backslash and the quote, and b after the loop.
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char letter = table[static_cast<unsigned char>(utf8[i])];
    if (letter == 0) continue;
    text.append(utf8.data() + run, i - run);
    text.push_back('\\');
    text.push_back(static_cast<char>(letter));
    run = i + 1;
  }
  text.append(utf8.data() + run, utf8.size() - run);
  text.push_back('"');
}

void WriteNode(const Node* node, const WriteOptions& options, std::string& text) {
  const auto& table = options.escape ? (options.validUtf8 ? kEscapeUtf8 : kEscapeWtf8)
                                     : (options.validUtf8 ? kRawUtf8 : kRawWtf8);
  Output out(text);
  // A scalar root is written on its own, with no stack.
  if (!IsContainer(node->kind)) {
    WriteScalar(out, node, table);
    return;
  }
  struct Frame {
    const Node* container;
    std::uint32_t next;
  };
  std::vector<Frame> stack;
  const bool pretty = options.pretty;
  // In pretty mode an opening brace is followed by a line break but an opening bracket is not, so
  // arrays stay on one line while each object member gets its own indented line.
  auto open = [&](const Node* container) {
    if (container->kind == Kind::kArray) {
      out.Put('[');
    } else {
      out.Put('{');
      if (pretty) out.Append("\r\n", 2);
    }
    stack.push_back({container, 0});
  };
  open(node);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Node* container = frame.container;
    const std::uint32_t count = container->box.count;
    const bool object = container->kind == Kind::kObject;
    // Depth outside this container is the number of containers around it.
    const std::size_t depth = stack.size() - 1;
    // All children are written. A pretty object closes on a new line indented by its own depth,
    // but an empty one adds no break, so an empty root object is written as "{", CR LF, "}".
    if (frame.next == count) {
      if (object) {
        if (pretty) {
          if (count > 0) out.Append("\r\n", 2);
          out.Repeat('\t', depth);
        }
        out.Put('}');
      } else {
        out.Put(']');
      }
      stack.pop_back();
      continue;
    }
    if (frame.next > 0) {
      out.Put(',');
      if (object && pretty) out.Append("\r\n", 2);
    }
    // frame refers into stack and is used up before open pushes a new frame, since that push can
    // move the vector's storage.
    const Node* child = container->box.items[frame.next++];
    // Only object children carry names; array children are written bare.
    if (object) {
      if (pretty) out.Repeat('\t', depth + 1);
      WriteString(out, child->Name(), table);
      out.Put(':');
    }
    if (IsContainer(child->kind)) {
      open(child);
    } else {
      WriteScalar(out, child, table);
    }
  }
}

}  // namespace guild::json
