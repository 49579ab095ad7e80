#pragma once
// The settings file's text as tokens: each token with its bytes in the text, a syntax fault
// (or nesting beyond json::kMaxDepth) as the last token, told in this program's own words.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace lv::settings::file_text {

// The JSON library's event parser turns the file into tokens, each with its bytes in the
// text; a syntax fault (or nesting beyond json::kMaxDepth) is the last token. What the parser
// was reading then and what is wrong inside the token at fault follow from the tokens before
// it and that token's own bytes; the library's texts are its own words, free to change.
struct Token {
  enum Kind {
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    Key,
    Value,
    Fault
  };
  // What the parser was reading when it failed.
  enum Reading {
    AValue,
    AKey,
    AColon,
    ListNext,
    ObjectNext,
    TooDeep,
    OutOfRange
  };
  Kind kind = Fault;
  std::size_t begin = 0, end = 0;
  nlohmann::json value;  // Value: the scalar; Key: the key text
  Reading reading = AValue;
  std::string token_fault;  // a fault inside one token (a string, number or literal)
};

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The tokens of `text`, up to and including its first fault, if any.
std::vector<Token> tokenize(std::string_view text);

}  // namespace lv::settings::file_text
