#include "lib/json/document.h"

#include <cassert>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

namespace json {

namespace detail {

// The document is one flat array of nodes in document order: a container is
// followed by its contents, a map's members as a key node (kind String) then
// the value's nodes. `span` is the number of nodes of the value's subtree, the
// node itself included, so a value is skipped by jumping `span` nodes ahead.
struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  double number = 0;
  size_t span = 1;
  size_t count = 0;  // elements or members
  std::string text;
  Extent extent;
};

}  // namespace detail

using detail::Node;

namespace {

// An iterator over the text that counts the bytes the parser has taken, so
// that each value's extent can be told when the parser reports it. The parser
// copies iterators, so the count lives outside them.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, size_t* taken) : at_(at), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  size_t* taken_ = nullptr;
};

bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // `taken` is the number of bytes of `text` the parser has read so far.
  Builder(std::vector<Node>& nodes, std::string_view text, const size_t& taken)
      : nodes_(nodes), text_(text), taken_(taken) {}

  bool null() override { return leaf(Node{}); }
  bool boolean(bool val) override {
    Node n;
    n.kind = Kind::Boolean;
    n.boolean = val;
    return leaf(std::move(n));
  }
  bool number_integer(number_integer_t val) override {
    Node n;
    n.kind = Kind::Integer;
    n.integer = val;
    return number(std::move(n));
  }
  bool number_unsigned(number_unsigned_t val) override {
    Node n;
    if (val <= static_cast<number_unsigned_t>(INT64_MAX)) {
      n.kind = Kind::Integer;
      n.integer = static_cast<int64_t>(val);
    } else {
      n.kind = Kind::BigInteger;
      n.text = std::to_string(val);
    }
    return number(std::move(n));
  }
  bool number_float(number_float_t val, const string_t& raw) override {
    Node n;
    // nlohmann hands integers outside 64 bits over as doubles; they were
    // written as integers, so they stay integers, kept as their digits.
    if (raw.find_first_of(".eE") == std::string::npos) {
      n.kind = Kind::BigInteger;
      n.text = raw;
    } else {
      n.kind = Kind::Float;
      n.number = val;
    }
    return number(std::move(n));
  }
  bool string(string_t& val) override {
    Node n;
    n.kind = Kind::String;
    n.text = std::move(val);
    return leaf(std::move(n));
  }
  bool binary(binary_t&) override { return false; }  // not produced by JSON text
  bool key(string_t& val) override {
    Node n;
    n.kind = Kind::String;
    n.text = std::move(val);
    n.extent = token(taken_);
    nodes_.push_back(std::move(n));
    return true;
  }
  bool start_object(std::size_t) override { return open(Kind::Map); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Kind::Sequence); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    std::string_view what = ex.what();
    size_t bracket = what.find("] ");
    if (what.starts_with("[json.exception.") && bracket != std::string_view::npos) {
      what.remove_prefix(bracket + 2);
    }
    // The text goes back to whoever sent the JSON; the echo of the last token
    // may hold the very bytes that were not UTF-8, so it is left out.
    what = what.substr(0, what.find("; last read:"));
    error_ = "invalid JSON: " + std::string(what);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // The token the parser has just read: it starts after what the tokens
  // before it left (white space, and the ':' and ',' that are reported to
  // nobody) and ends where the parser stopped reading, or at `end` when given.
  Extent token(std::optional<size_t> end) {
    size_t begin = scanned_;
    if (begin == 0 && text_.starts_with("\xEF\xBB\xBF")) begin = 3;  // the parser skips a BOM
    while (begin < text_.size() &&
           (text_[begin] == ' ' || text_[begin] == '\t' || text_[begin] == '\n' ||
            text_[begin] == '\r' || text_[begin] == ':' || text_[begin] == ',')) {
      ++begin;
    }
    Extent e{begin, end ? *end : begin};
    scanned_ = e.end;
    return e;
  }
  bool leaf(Node n) {
    n.extent = token(taken_);
    return add(std::move(n));
  }
  // The parser reads one byte past a number to see where it ends, so a
  // number's end is found from its own bytes.
  bool number(Node n) {
    Extent e = token(std::nullopt);
    while (e.end < text_.size() && is_number_byte(text_[e.end]))
      ++e.end;
    scanned_ = e.end;
    n.extent = e;
    return add(std::move(n));
  }
  bool add(Node n) {
    count_in_parent();
    nodes_.push_back(std::move(n));
    return true;
  }
  bool open(Kind kind) {
    count_in_parent();
    Node n;
    n.kind = kind;
    n.extent = token(taken_);
    open_.push_back(nodes_.size());
    nodes_.push_back(std::move(n));
    return true;
  }
  bool close() {
    size_t at = open_.back();
    open_.pop_back();
    nodes_[at].span = nodes_.size() - at;
    nodes_[at].extent.end = token(taken_).end;
    return true;
  }
  // Called for each value before it is added: a map counts its members by
  // their values, so a key alone is not counted.
  void count_in_parent() {
    if (!open_.empty()) ++nodes_[open_.back()].count;
  }

  std::vector<Node>& nodes_;
  std::string_view text_;
  const size_t& taken_;
  size_t scanned_ = 0;  // where the last reported token ended
  std::vector<size_t> open_;
  std::string error_;
};

}  // namespace

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Result<Document> Document::parse(std::string_view text) {
  Document doc;
  size_t taken = 0;
  Builder builder(doc.nodes_, text, taken);
  CountingIterator first(text.data(), &taken);
  CountingIterator last(text.data() + text.size(), &taken);
  bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    if (builder.error().empty()) return Error{"invalid JSON"};
    return Error{builder.error()};
  }
  assert(!doc.nodes_.empty());
  return doc;
}

Value Document::root() const {
  return Value(nodes_.data());
}

Kind Value::kind() const {
  return node_->kind;
}

bool Value::boolean() const {
  assert(node_->kind == Kind::Boolean);
  return node_->boolean;
}

int64_t Value::integer() const {
  assert(node_->kind == Kind::Integer);
  return node_->integer;
}

double Value::number() const {
  assert(node_->kind == Kind::Float);
  return node_->number;
}

const std::string& Value::text() const {
  assert(node_->kind == Kind::String || node_->kind == Kind::BigInteger);
  return node_->text;
}

size_t Value::size() const {
  assert(node_->kind == Kind::Sequence || node_->kind == Kind::Map);
  return node_->count;
}

Extent Value::extent() const {
  return node_->extent;
}

std::string_view raw_text(std::string_view text, Value value) {
  Extent e = value.extent();
  return text.substr(e.begin, e.end - e.begin);
}

Members Value::members() const {
  assert(node_->kind == Kind::Map);
  return Members(node_ + 1, node_ + node_->span);
}

Elements Value::elements() const {
  assert(node_->kind == Kind::Sequence);
  return Elements(node_ + 1, node_ + node_->span);
}

Member Members::iterator::operator*() const {
  return Member{at_->text, Value(at_ + 1)};
}

Members::iterator& Members::iterator::operator++() {
  const Node* value = at_ + 1;
  at_ = value + value->span;
  return *this;
}

Value Elements::iterator::operator*() const {
  return Value(at_);
}

Elements::iterator& Elements::iterator::operator++() {
  at_ += at_->span;
  return *this;
}

}  // namespace json
