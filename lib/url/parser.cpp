// The basic URL parser: the standard's state machine over UTF-8 bytes.
//
// Every non-ASCII code point is percent-encoded or passed to IDNA whole, and
// all decisions look at ASCII characters only, so walking bytes instead of
// code points gives the same result.
#include <cstddef>
#include <cstdint>

#include "lib/url/host.h"
#include "lib/url/percent_encode.h"
#include "lib/url/scheme.h"
#include "lib/url/url.h"
#include "lib/utf8/utf8.h"

namespace url {
namespace {

using detail::EncodeSet;

constexpr int kEof = -1;

bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_scheme_char(int c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}
char ascii_lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_ascii_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

}  // namespace

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  std::optional<Url> run();

 private:
  int at(ptrdiff_t i) const {
    return i >= 0 && static_cast<size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<size_t>(i)])
               : kEof;
  }
  // The code points after the one at p.
  std::string_view remaining(ptrdiff_t p) const {
    const auto from = static_cast<size_t>(p + 1);
    return from <= input_.size() ? input_.substr(from) : std::string_view();
  }
  // Index of the first of `stops` at or after p, or the input's size.
  size_t find_first(ptrdiff_t p, std::string_view stops) const {
    for (size_t i = static_cast<size_t>(p); i < input_.size(); ++i) {
      for (char stop : stops) {
        if (input_[i] == stop) return i;
      }
    }
    return input_.size();
  }
  std::string_view slice(ptrdiff_t p, size_t end) const {
    return input_.substr(static_cast<size_t>(p), end - static_cast<size_t>(p));
  }
  std::string_view from_pointer(ptrdiff_t p) const {
    const auto from = static_cast<size_t>(p);
    return from <= input_.size() ? input_.substr(from) : std::string_view();
  }

  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = detail::is_special_scheme(url_.scheme_);
  }
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty()) path.pop_back();
  }
  bool is_path_separator(int c) const { return c == '/' || (special_ && c == '\\'); }

  std::string_view input_;
  const Url* base_;
  Url url_;
  bool special_ = false;
};

std::optional<Url> Parser::run() {
  State state = State::kSchemeStart;
  std::string buffer;
  const ptrdiff_t n = static_cast<ptrdiff_t>(input_.size());

  for (ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          state = State::kScheme;
          --p;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme: {
        // The scheme is read whole: its characters up to ':'. Anything else
        // first means there is no scheme, and parsing starts over.
        size_t end = static_cast<size_t>(p);
        while (end < input_.size() && is_scheme_char(static_cast<unsigned char>(input_[end]))) {
          ++end;
        }
        if (at(static_cast<ptrdiff_t>(end)) != ':') {
          state = State::kNoScheme;
          p = -1;  // start over from the first code point
          break;
        }
        std::string scheme(slice(p, end));
        for (char& ch : scheme)
          ch = ascii_lower(static_cast<unsigned char>(ch));
        set_scheme(std::move(scheme));
        p = static_cast<ptrdiff_t>(end);  // at ':'
        if (url_.scheme_ == "file") {
          state = State::kFile;
        } else if (special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          state = State::kSpecialRelativeOrAuthority;
        } else if (special_) {
          state = State::kSpecialAuthoritySlashes;
        } else if (at(p + 1) == '/') {
          state = State::kPathOrAuthority;
          ++p;
        } else {
          url_.opaque_path_.emplace();
          state = State::kOpaquePath;
        }
        break;
      }

      case State::kNoScheme:
        if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
          return std::nullopt;
        } else if (base_->has_opaque_path() && c == '#') {
          set_scheme(base_->scheme_);
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_.emplace();
          state = State::kFragment;
        } else if (base_->scheme_ != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        set_scheme(base_->scheme_);
        if (c == '/') {
          state = State::kRelativeSlash;
        } else if (special_ && c == '\\') {
          state = State::kRelativeSlash;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special_ && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kSpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority: {
        // The authority runs to the first delimiter; everything before its
        // last '@' is userinfo, split into username and password at the first
        // ':' (an earlier '@' is kept, percent-encoded).
        const size_t end = find_first(p, special_ ? "/?#\\" : "/?#");
        const std::string_view authority = slice(p, end);
        const size_t last_at = authority.rfind('@');
        if (last_at == std::string_view::npos) {
          --p;
        } else {
          const std::string_view userinfo = authority.substr(0, last_at);
          const size_t colon = userinfo.find(':');
          detail::append_encoded(url_.username_, userinfo.substr(0, colon), EncodeSet::kUserinfo);
          if (colon != std::string_view::npos) {
            detail::append_encoded(url_.password_, userinfo.substr(colon + 1),
                                   EncodeSet::kUserinfo);
          }
          if (last_at + 1 == authority.size()) return std::nullopt;  // credentials, no host
          p += static_cast<ptrdiff_t>(last_at);
        }
        state = State::kHost;
        break;
      }

      case State::kHost: {
        // The host runs to a port's ':' outside brackets or to a delimiter.
        size_t end = static_cast<size_t>(p);
        bool inside_brackets = false;
        for (; end < input_.size(); ++end) {
          const char ch = input_[end];
          if (ch == ':' && !inside_brackets) break;
          if (ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) break;
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
        }
        const std::string_view text = slice(p, end);
        const bool has_port = at(static_cast<ptrdiff_t>(end)) == ':';
        if (text.empty() && (has_port || special_)) return std::nullopt;
        auto host = detail::parse_host(text, !special_);
        if (!host) return std::nullopt;
        url_.host_ = std::move(*host);
        if (has_port) {
          state = State::kPort;
          p = static_cast<ptrdiff_t>(end);
        } else {
          state = State::kPathStart;
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;
      }

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              if (port > 65535) return std::nullopt;
            }
            if (detail::default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        set_scheme("file");
        url_.host_ = Host{Host::Empty{}};
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from_pointer(p))) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer(p)) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0])) {
              url_.path_.push_back(base_->path_[0]);
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is kept: the path state takes it as the first segment.
            state = State::kPath;
          } else if (buffer.empty()) {
            url_.host_ = Host{Host::Empty{}};
            state = State::kPathStart;
          } else {
            auto host = detail::parse_host(buffer, !special_);
            if (!host) return std::nullopt;
            if (auto* domain = std::get_if<Host::Domain>(&host->value);
                domain != nullptr && domain->ascii == "localhost") {
              host = Host{Host::Empty{}};
            }
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (special_) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url_.query_.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        if (c == kEof || is_path_separator(c) || c == '?' || c == '#') {
          if (is_double_dot_segment(buffer)) {
            shorten_path();
            if (!is_path_separator(c)) url_.path_.emplace_back();
          } else if (is_single_dot_segment(buffer) && !is_path_separator(c)) {
            url_.path_.emplace_back();
          } else if (!is_single_dot_segment(buffer)) {
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url_.path_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url_.query_.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::kFragment;
          }
        } else {
          // The rest of the segment in one go.
          const size_t end = find_first(p, special_ ? "/\\?#" : "/?#");
          detail::append_encoded(buffer, slice(p, end), EncodeSet::kPath);
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url_.query_.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::kFragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so that the
          // path cannot end in a space that would be lost on reparsing.
          const int next = at(p + 1);
          *url_.opaque_path_ += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          const size_t end = find_first(p, "?# ");
          detail::append_encoded(*url_.opaque_path_, slice(p, end), EncodeSet::kC0Control);
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::kQuery:
        // UTF-8 is the only encoding here, and it is stateless, so each code
        // point is encoded as it comes instead of through a buffer.
        if (c == '#') {
          url_.fragment_.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          const size_t end = find_first(p, "#");
          detail::append_encoded(*url_.query_, slice(p, end),
                                 special_ ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          detail::append_encoded(*url_.fragment_, slice(p, input_.size()), EncodeSet::kFragment);
          p = n - 1;
        }
        break;
    }
    if (p >= n) break;
  }
  return std::move(url_);
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go first.
  size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20)
    ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20)
    --end;
  input = input.substr(begin, end - begin);

  // Ill-formed UTF-8 becomes U+FFFD (as a string from a page would arrive),
  // then tabs and newlines are removed. Most inputs need neither copy.
  std::string cleaned;
  const bool valid = utf8::is_valid(input);
  bool has_tab_or_newline = false;
  for (char c : input)
    has_tab_or_newline |= (c == '\t' || c == '\n' || c == '\r');
  if (!valid || has_tab_or_newline) {
    std::string replaced = valid ? std::string() : utf8::replacing_invalid(input);
    const std::string_view source = valid ? input : std::string_view(replaced);
    cleaned.reserve(source.size());
    for (char c : source) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }
    input = cleaned;
  }
  return Parser(input, base).run();
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  const auto parsed_base = parse(base);
  if (!parsed_base) return std::nullopt;
  return parse(input, &*parsed_base);
}

}  // namespace url
