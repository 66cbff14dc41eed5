// A parsed JSON text that keeps what a plain JSON object model loses: the
// members of an object stay in document order, repeated keys are all kept, and
// integers are told apart from numbers written with a fraction or an exponent.
//
//   auto doc = json::Document::parse(R"({"a": 1, "a": 2.5})");
//   if (!doc) return doc.error();
//   for (json::Member m : doc->root().members()) { m.key; m.value.kind(); }
//
// The text must be UTF-8; strings are checked and unescaped while parsing, so
// every string and key handed out is valid UTF-8. Nesting depth is limited only
// by memory: nothing here recurses over the structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/result.h"

namespace json {

enum class Kind {
  Null,
  Boolean,
  Integer,     // an integer written without fraction or exponent that fits in int64
  BigInteger,  // such an integer outside int64; its digits are kept as text
  Float,       // a number written with a fraction or an exponent
  String,
  Sequence,  // array
  Map,       // object
};

namespace detail {
struct Node;
}

class Value;
struct Member;

// Where a value stands in the text it was parsed from, as byte offsets:
// text.substr(begin, end - begin) is the value's JSON text exactly as written
// (escapes, spaces inside containers and number spellings included).
struct Extent {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const Extent&) const = default;
};

// The members of a map in document order, repeated keys included.
class Members {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Member;

    iterator() = default;
    Member operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator&) const = default;

   private:
    friend class Members;
    explicit iterator(const detail::Node* at) : at_(at) {}
    const detail::Node* at_ = nullptr;
  };

  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(last_); }

 private:
  friend class Value;
  Members(const detail::Node* first, const detail::Node* last) : first_(first), last_(last) {}
  const detail::Node* first_;
  const detail::Node* last_;
};

// The elements of a sequence in order.
class Elements {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    iterator() = default;
    Value operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator&) const = default;

   private:
    friend class Elements;
    explicit iterator(const detail::Node* at) : at_(at) {}
    const detail::Node* at_ = nullptr;
  };

  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(last_); }

 private:
  friend class Value;
  Elements(const detail::Node* first, const detail::Node* last) : first_(first), last_(last) {}
  const detail::Node* first_;
  const detail::Node* last_;
};

// A view of one value inside a Document; valid while the Document lives (a
// moved Document keeps its values valid).
class Value {
 public:
  Kind kind() const;

  // Each accessor requires the matching kind.
  bool boolean() const;             // Boolean
  int64_t integer() const;          // Integer
  double number() const;            // Float
  const std::string& text() const;  // String: the unescaped text; BigInteger: the digits
  size_t size() const;              // Sequence: elements; Map: members, repeats included
  Members members() const;          // Map
  Elements elements() const;        // Sequence

  // Any kind: where the value was written in the parsed text.
  Extent extent() const;

 private:
  friend class Document;
  friend class Members;
  friend class Elements;
  explicit Value(const detail::Node* node) : node_(node) {}
  const detail::Node* node_;
};

struct Member {
  std::string_view key;
  Value value;
};

// The JSON text of `value` as written in `text`, which must be the text its
// document was parsed from.
std::string_view raw_text(std::string_view text, Value value);

class Document {
 public:
  // Parses one complete JSON text. Anything but whitespace after the value, a
  // syntax error, ill-formed UTF-8 or a number too large for a double fails
  // with "invalid JSON: " and where and why.
  static Result<Document> parse(std::string_view text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Value root() const;

 private:
  Document();
  std::vector<detail::Node> nodes_;
};

}  // namespace json
