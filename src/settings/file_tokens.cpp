// The settings file's tokenizer: the JSON library's event parser, with each event's place in
// the text and, at a syntax fault, what was being read and what is wrong inside the token.
#include "settings/file_tokens.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <utility>

#include "commands/args.h"
#include "core/json.h"
#include "core/utf8.h"

namespace lv::settings::file_text {

namespace {

class Tokenizer {
 public:
  using json = nlohmann::json;
  explicit Tokenizer(std::string_view text) : s_(text) {}

  std::vector<Token> run() && {
    for (;;) {
      tokens_.clear();
      last_ = Token::Fault;
      end_ = 0;
      open_.clear();
      json::sax_parse(s_.begin(), s_.end(), this, nlohmann::json::input_format_t::json, /*strict=*/false);
      if (!huge_) return std::move(tokens_);
      // The library refuses an integer beyond a double; it is still an integer, as the
      // command layer reads it. It is read again with the integer written as "0" and spaces
      // (every byte keeps its place), and its token takes the digits.
      const auto [at, digits] = *huge_;
      huge_.reset();
      integers_[at] = {commands::parse_member(digits), digits.size()};
      s_.replace(at, digits.size(), "0" + std::string(digits.size() - 1, ' '));
    }
  }

  bool null() { return scalar(nullptr, 4); }
  bool boolean(bool b) { return scalar(b, b ? 4 : 5); }
  bool number_integer(json::number_integer_t v) { return integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return integer(v); }
  bool number_float(json::number_float_t, const std::string&) {
    // Read from the text (the library hands over its digits with the locale's decimal
    // point) as the command layer reads a number: an integer beyond 64 bits keeps its digits.
    const std::size_t length = number_length();
    json v;
    try {
      v = commands::parse_member(std::string_view(s_).substr(next_begin(), length));
    } catch (const std::exception&) {
      return fault(Token::OutOfRange, "");
    }
    return scalar(std::move(v), length);
  }
  bool string(std::string& v) { return scalar(std::move(v), string_length()); }
  bool binary(json::binary_t&) { return false; }  // not produced by JSON text
  bool key(std::string& k) {
    Token t = next(Token::Key, string_length());
    t.value = std::move(k);
    return push(std::move(t));
  }
  bool start_object(std::size_t) { return open(Token::BeginObject); }
  bool end_object() { return close(Token::EndObject); }
  bool start_array(std::size_t) { return open(Token::BeginArray); }
  bool end_array() { return close(Token::EndArray); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    const std::size_t at = next_begin();
    if (e.id == 406) {  // a number beyond a double
      const std::string_view number = std::string_view(s_).substr(at, number_length());
      if (number.find_first_of(".eE") == std::string_view::npos) huge_.emplace(at, std::string(number));
      return fault(Token::OutOfRange, "");
    }
    return fault(reading(), std::string(token_fault(at)));
  }

 private:
  // Where the next token starts: after white space and the separator the last token allows.
  std::size_t next_begin() const {
    std::size_t p = end_;
    while (p < s_.size() && is_ws(s_[p])) ++p;
    const bool after_key = last_ == Token::Key;
    const bool after_value = last_ == Token::Value || last_ == Token::EndObject || last_ == Token::EndArray;
    if (p < s_.size() && ((after_key && s_[p] == ':') || (after_value && s_[p] == ','))) {
      ++p;
      while (p < s_.size() && is_ws(s_[p])) ++p;
    }
    return p;
  }
  // A number's length by the grammar ("01" is the number 0 followed by another token).
  std::size_t number_length() const {
    std::size_t b = next_begin(), p = b;
    auto digit = [&](std::size_t i) { return i < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i])); };
    auto is = [&](std::size_t i, std::string_view any) { return i < s_.size() && any.find(s_[i]) != any.npos; };
    if (is(p, "-")) ++p;
    if (is(p, "0")) ++p;
    else
      while (digit(p)) ++p;
    if (is(p, ".") && digit(p + 1))
      for (++p; digit(p);) ++p;
    if (is(p, "eE")) {
      std::size_t q = p + 1;
      if (is(q, "+-")) ++q;
      if (digit(q))
        for (p = q; digit(p);) ++p;
    }
    return p - b;
  }
  std::size_t string_length() const {
    std::size_t b = next_begin(), p = b + 1;
    while (p < s_.size() && s_[p] != '"') p += s_[p] == '\\' ? 2 : 1;
    return std::min(p + 1, s_.size()) - b;
  }
  Token next(Token::Kind k, std::size_t length) const {
    Token t;
    t.kind = k;
    t.begin = next_begin();
    t.end = t.begin + length;
    return t;
  }
  bool push(Token t) {
    last_ = t.kind;
    end_ = t.end;
    tokens_.push_back(std::move(t));
    return true;
  }
  bool integer(json v) {
    const std::size_t at = next_begin();
    if (auto it = integers_.find(at); it != integers_.end()) return scalar(it->second.first, it->second.second);
    return scalar(std::move(v), number_length());
  }
  bool scalar(json v, std::size_t length) {
    Token t = next(Token::Value, length);
    t.value = std::move(v);
    return push(std::move(t));
  }
  bool open(Token::Kind k) {
    if (open_.size() >= static_cast<std::size_t>(lv::json::kMaxDepth)) return fault(Token::TooDeep, "");
    open_.push_back(k);
    return push(next(k, 1));
  }
  bool close(Token::Kind k) {
    open_.pop_back();
    return push(next(k, 1));
  }
  bool fault(Token::Reading r, std::string in_token) {
    Token t = next(Token::Fault, 0);
    t.reading = r;
    t.token_fault = std::move(in_token);
    tokens_.push_back(std::move(t));
    return false;
  }
  // What the parser was reading after the last token: a ':' after a key or a ',' after a
  // value in a container had been read when the byte after that token is one.
  Token::Reading reading() const {
    std::size_t p = end_;
    while (p < s_.size() && is_ws(s_[p])) ++p;
    const auto then = [&](char c) { return p < s_.size() && s_[p] == c; };
    switch (last_) {
      case Token::Fault:  // nothing yet
      case Token::BeginArray: return Token::AValue;
      case Token::BeginObject: return Token::AKey;
      case Token::Key: return then(':') ? Token::AValue : Token::AColon;
      default: break;  // after a value; the parser stops after the outermost one
    }
    if (open_.empty() || open_.back() == Token::BeginArray) return then(',') ? Token::AValue : Token::ListNext;
    return then(',') ? Token::AKey : Token::ObjectNext;
  }
  // What is wrong inside the token at `at`, scanned as the JSON grammar reads it, in this
  // reader's words; "" when that token is whole (it came where it may not) or the text ends.
  std::string_view token_fault(std::size_t at) const {
    if (at >= s_.size()) return "";
    const char c = s_[at];
    if (c == '"') return string_fault(at + 1);
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return number_fault(at);
    if (std::string_view("{}[]:,").find(c) != std::string_view::npos) return "";
    for (std::string_view word : {"true", "false", "null"})
      if (s_.compare(at, word.size(), word) == 0) return "";
    return "expected value";
  }
  // The fault in a string whose text starts at `p` (after its opening quote). An escape with
  // fewer than four bytes after its "\u" ran into the end of the text.
  std::string_view string_fault(std::size_t p) const {
    constexpr std::string_view kEof = "EOF while parsing a string", kEscape = "invalid escape";
    constexpr std::string_view kLone = "lone leading surrogate in hex escape", kCodePoint = "invalid unicode code point";
    const std::size_t n = s_.size();
    // The code unit of the "\uXXXX" escape at `b` (its backslash), or -1.
    const auto unit = [&](std::size_t b) {
      if (b + 6 > n) return -1;
      const char* digits = s_.data() + b + 2;
      const auto hex = [](char h) { return std::isxdigit(static_cast<unsigned char>(h)) != 0; };
      if (!std::all_of(digits, digits + 4, hex)) return -1;
      unsigned v = 0;
      std::from_chars(digits, digits + 4, v, 16);
      return static_cast<int>(v);
    };
    const auto escape_at = [&](std::size_t b) { return b + 1 < n && s_[b] == '\\' && s_[b + 1] == 'u'; };
    while (p < n) {
      const auto c = static_cast<unsigned char>(s_[p]);
      if (c == '"') return "";
      if (c < 0x20) return "control character (\\u0000-\\u001F) found while parsing a string";
      if (c >= 0x80) {
        const std::size_t length = utf8::sequence_length(s_, p);
        if (length == 0) return kCodePoint;
        p += length;
        continue;
      }
      if (c != '\\') {
        ++p;
        continue;
      }
      if (p + 1 >= n) return kEof;
      if (s_[p + 1] != 'u') {
        if (std::string_view("\"\\/bfnrt").find(s_[p + 1]) == std::string_view::npos) return kEscape;
        p += 2;
        continue;
      }
      const int first = unit(p);
      if (first < 0) return p + 6 > n ? kEof : kEscape;
      p += 6;
      if (first >= 0xDC00 && first <= 0xDFFF) return kCodePoint;
      if (first < 0xD800 || first > 0xDBFF) continue;
      if (!escape_at(p)) return kLone;
      const int second = unit(p);
      if (second < 0) return p + 6 > n ? kEof : kEscape;
      if (second < 0xDC00 || second > 0xDFFF) return kLone;
      p += 6;
    }
    return kEof;
  }
  // The fault in the number at `p`: a sign, a point or an exponent without its digits.
  std::string_view number_fault(std::size_t p) const {
    const auto digit = [&](std::size_t i) { return i < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i])); };
    const auto is = [&](std::size_t i, std::string_view any) { return i < s_.size() && any.find(s_[i]) != any.npos; };
    if (is(p, "-")) {
      ++p;
      if (p >= s_.size()) return "EOF while parsing a value";
      if (!digit(p)) return "invalid number";
    }
    if (is(p, "0")) ++p;
    else
      while (digit(p)) ++p;
    if (is(p, ".")) {
      if (!digit(++p)) return "invalid number";
      while (digit(p)) ++p;
    }
    if (is(p, "eE")) {
      if (is(++p, "+-")) ++p;
      if (!digit(p)) return "invalid number";
    }
    return "";
  }

  std::string s_;
  std::vector<Token> tokens_;
  std::optional<std::pair<std::size_t, std::string>> huge_;  // an integer beyond a double: where, its digits
  std::map<std::size_t, std::pair<nlohmann::json, std::size_t>> integers_;  // such integers by place, with their length
  Token::Kind last_ = Token::Fault;  // none yet
  std::size_t end_ = 0;
  // The containers open at the last token, outermost first.
  std::vector<Token::Kind> open_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view text) { return Tokenizer(text).run(); }

}  // namespace lv::settings::file_text
