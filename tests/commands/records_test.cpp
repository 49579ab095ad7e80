/*
 * Pins both the values and the exact refusal texts of the decoders that turn JSON arguments into
 * records, byte arrays and primitives. Text usually goes through parse_member first and the json
 * value is then handed to a decoder; byte arrays are decoded straight from the text. A decoder
 * gives back a result holding either a value or an error string, and the tests look at success
 * before they compare one or the other. Messages are compared in full, so a change of wording, of
 * quoting or of the order in which members are checked fails here.
 */
#include "commands/records.h"

#include <gtest/gtest.h>

#include "commands/args.h"

namespace lv::commands {
namespace {

using nlohmann::json;

// Decodes a text that must be refused and hands back the message. EXPECT_FALSE does not leave the
// function, so a text that is accepted by mistake is reported with its input and the caller still
// compares the error.
std::string rect_error(const std::string& text) {
  auto r = decode_video_rect(parse_member(text));
  EXPECT_FALSE(r) << text;
  return r.error();
}

TEST(RecordDecoders, VideoRectAcceptedForms) {
  auto r = decode_video_rect(parse_member("[10,20,300,200]"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (VideoRect{10, 20, 300, 200}));
  // The object form goes by member name, so the order in the text is free, and the unknown member
  // is passed over although its value is an array.
  r = decode_video_rect(parse_member(R"({"h":200,"w":300,"y":20,"x":10,"extra":[1]})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (VideoRect{10, 20, 300, 200}));
  // Both ends of the i32 range are accepted, and so are a zero width and a negative height:
  // decoding checks the range of the type, not whether the rectangle makes sense.
  r = decode_video_rect(parse_member(R"([2147483647,-2147483648,0,-1])"));
  ASSERT_TRUE(r) << r.error();
  // 2147483648 does not fit a 32-bit int, so the minimum is written as -2147483647 - 1, which
  // stays within int throughout.
  EXPECT_EQ(*r, (VideoRect{2147483647, -2147483647 - 1, 0, -1}));
}

// A wrong JSON kind is an "invalid type", an integer out of range an "invalid value". A float is
// refused even when it is whole, and it is quoted as a number rather than as typed: 1e1 is told as
// 10.0. Of several missing fields one is named: {"x":1,"w":1} lacks y and h and reports y. An
// array that is too short and one that is too long have different texts.
TEST(RecordDecoders, VideoRectRefusals) {
  struct Case {
    const char* input;
    const char* reason;
  } cases[] = {
      {R"({"x":10.5,"y":0,"w":1,"h":1})", "invalid type: floating point `10.5`, expected i32"},
      {R"({"x":10.0,"y":0,"w":1,"h":1})", "invalid type: floating point `10.0`, expected i32"},
      {R"({"x":1e1,"y":0,"w":1,"h":1})", "invalid type: floating point `10.0`, expected i32"},
      {R"({"x":2147483648,"y":0,"w":1,"h":1})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"x":-2147483649,"y":0,"w":1,"h":1})", "invalid value: integer `-2147483649`, expected i32"},
      // Integers beyond 64 bits are integers still: an invalid value, told by their digits.
      {R"({"x":18446744073709551616,"y":0,"w":1,"h":1})",
       "invalid value: integer `18446744073709551616`, expected i32"},
      {R"({"x":-99999999999999999999,"y":0,"w":1,"h":1})",
       "invalid value: integer `-99999999999999999999`, expected i32"},
      {R"({"x":"1","y":0,"w":1,"h":1})", "invalid type: string \"1\", expected i32"},
      {R"({"x":null,"y":0,"w":1,"h":1})", "invalid type: null, expected i32"},
      {R"({"x":1,"w":1})", "missing field `y`"},
      {R"({})", "missing field `x`"},
      // Members are visited in ascending byte order: h before x.
      {R"({"x":10.5,"y":0,"w":1,"h":true})", "invalid type: boolean `true`, expected i32"},
      {"[1,2,3]", "invalid length 3, expected struct VideoRect with 4 elements"},
      {"[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct VideoRect with 4 elements"},
      {"[1,2,[],4]", "invalid type: sequence, expected i32"},
      {"null", "invalid type: null, expected struct VideoRect"},
      {"5", "invalid type: integer `5`, expected struct VideoRect"},
      {"true", "invalid type: boolean `true`, expected struct VideoRect"},
      {R"("a\"b")", "invalid type: string \"a\\\"b\", expected struct VideoRect"},
  };
  // A mismatch does not end the loop, so one run shows all the failing rows, each with its input.
  for (const auto& c : cases) EXPECT_EQ(rect_error(c.input), c.reason) << c.input;
}

TEST(RecordDecoders, VideoRatioAndScrollRegion) {
  auto ratio = decode_video_ratio(parse_member("[16,9]"));
  ASSERT_TRUE(ratio) << ratio.error();
  EXPECT_EQ(*ratio, (VideoRatio{16, 9}));
  // The refusals of each, as text and the reason it gives.
  const std::pair<const char*, const char*> ratio_refusals[] = {
      {R"({"rw":16})", "missing field `rh`"},
      {"[1]", "invalid length 1, expected struct VideoRatio with 2 elements"},
      {"[1,2,3]", "invalid length 3, expected fewer elements in array"},
      {"{\"rw\":1,\"rh\":{}}", "invalid type: map, expected i32"},
  };
  for (const auto& [text, reason] : ratio_refusals) {
    auto refused = decode_video_ratio(parse_member(text));
    EXPECT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), reason) << text;
  }

  // The members here are f64, so the integer text 1 is accepted and becomes 1.0; the i32 members
  // of VideoRect do not take a float in return.
  auto r = decode_scroll_region(parse_member(R"({"x":1,"y":2,"w":3,"h":4})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (ScrollRegion{1.0, 2.0, 3.0, 4.0}));
  // 18446744073709551615 is 2^64 - 1, which a double cannot hold. The decoded number and the
  // literal in the expectation both round to 2^64, so they compare equal.
  r = decode_scroll_region(parse_member("[0.5,-2,1e3,18446744073709551615]"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (ScrollRegion{0.5, -2.0, 1000.0, 18446744073709551615.0}));
  const std::pair<const char*, const char*> region_refusals[] = {
      {R"({"x":true,"y":2,"w":3,"h":4})", "invalid type: boolean `true`, expected f64"},
      {R"("region")", "invalid type: string \"region\", expected struct ScrollRegion"},
      {"[1,2,3]", "invalid length 3, expected struct ScrollRegion with 4 elements"},
  };
  for (const auto& [text, reason] : region_refusals) {
    auto refused = decode_scroll_region(parse_member(text));
    EXPECT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), reason) << text;
  }
}

// The decoder gets the text itself, so the spaces and the line break between elements are its own
// to skip.
TEST(ByteArrays, ScannedWithoutTree) {
  auto out = decode_byte_array(" [ 0 , 1,255 ,\n10 ] ");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, (std::vector<std::uint8_t>{0, 1, 255, 10}));
  out = decode_byte_array("[]");
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->empty());
  // The minus sign alone is no reason to refuse: -0 is an integer of value 0 and lies within u8.
  // Only the acceptance is checked.
  out = decode_byte_array("[-0]");
  ASSERT_TRUE(out) << out.error();
  struct Case {
    const char* input;
    const char* reason;
  } cases[] = {
      {"[256]", "invalid value: integer `256`, expected u8"},
      {"[1,-1]", "invalid value: integer `-1`, expected u8"},
      {"[1000]", "invalid value: integer `1000`, expected u8"},
      {"[99999999999999999999999]", "invalid value: integer `99999999999999999999999`, expected u8"},
      {"[1.5]", "invalid type: floating point `1.5`, expected u8"},
      {"[1.0]", "invalid type: floating point `1.0`, expected u8"},
      {"[1e2]", "invalid type: floating point `100.0`, expected u8"},
      {"[\"a\"]", "invalid type: string \"a\", expected u8"},
      {"[null]", "invalid type: null, expected u8"},
      {"[[1]]", "invalid type: sequence, expected u8"},
      {"{\"0\":1}", "invalid type: map, expected a sequence"},
      {"\"abc\"", "invalid type: string \"abc\", expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
  };
  // One bad element refuses the whole array, as the -1 after a good 1 shows. The end of the
  // message tells the level: "expected u8" for an element, "expected a sequence" when the outer
  // value is no array.
  for (const auto& c : cases) {
    auto r = decode_byte_array(c.input);
    EXPECT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.reason) << c.input;
  }
}

// Rows sit on both sides of a limit: 4294967295 is the largest u32 and passes, 4294967296 is
// refused. The same text can fare differently by type: 18446744073709551616 is out of range for
// u64 but fine for f64.
TEST(Primitives, IntegerRangesChecksIn64Bits) {
  struct Case {
    const char* text;
    const char* type;  // i32 u32 i64 u64 f64
    const char* reason;  // "" accepted
  } cases[] = {
      {"-1", "u32", "invalid value: integer `-1`, expected u32"},
      {"4294967295", "u32", ""},
      {"4294967296", "u32", "invalid value: integer `4294967296`, expected u32"},
      {"18446744073709551615", "u32", "invalid value: integer `18446744073709551615`, expected u32"},
      {"-9223372036854775808", "i64", ""},
      {"9223372036854775807", "i64", ""},
      {"9223372036854775808", "i64", "invalid value: integer `9223372036854775808`, expected i64"},
      {"-9223372036854775809", "i64", "invalid value: integer `-9223372036854775809`, expected i64"},
      {"18446744073709551616", "u64", "invalid value: integer `18446744073709551616`, expected u64"},
      {"18446744073709551616", "u32", "invalid value: integer `18446744073709551616`, expected u32"},
      {"1e19", "u64", "invalid type: floating point `1e19`, expected u64"},
      {"18446744073709551616", "f64", ""},
      {"18446744073709551615", "u64", ""},
      {"-1", "u64", "invalid value: integer `-1`, expected u64"},
      {"1.5", "u64", "invalid type: floating point `1.5`, expected u64"},
      {"\"3\"", "u64", "invalid type: string \"3\", expected u64"},
      {"-2147483648", "i32", ""},
      {"10", "f64", ""},
      {"10.25", "f64", ""},
      {"\"10\"", "f64", "invalid type: string \"10\", expected f64"},
      {"[]", "f64", "invalid type: sequence, expected f64"},
  };
  for (const auto& c : cases) {
    json v = parse_member(c.text);
    // Held as a std::string so that the comparisons below look at the characters; == on two const
    // char* would compare addresses.
    std::string t = c.type;
    // Whether the decoder accepted the value, and its error.
    auto seen = [](const auto& r) { return std::pair<bool, std::string>(r.ok(), r.error()); };
    // The decoders return results of different value types, and the branches of a conditional
    // expression must agree on one, so each result is first reduced to the same pair. Type text
    // other than the four compared here goes to decode_f64.
    auto [ok, error] = t == "i32"   ? seen(decode_i32(v))
                       : t == "u32" ? seen(decode_u32(v))
                       : t == "i64" ? seen(decode_i64(v))
                       : t == "u64" ? seen(decode_u64(v))
                                    : seen(decode_f64(v));
    // The empty reason stands for acceptance, so this one check catches a wrong refusal as well as
    // a wrong acceptance.
    EXPECT_EQ(ok, std::string(c.reason).empty()) << c.text << " " << c.type;
    if (!ok) {
      EXPECT_EQ(error, c.reason) << c.text;
    }
  }
  // Beyond a double too, at the top and inside a record, an integer stays an integer; a
  // 64-bit float takes the nearest double, and none exists past the largest.
  const std::string huge(400, '9');
  auto i32 = decode_i32(parse_member(huge));
  EXPECT_FALSE(i32);
  // All 400 digits must come back, so they have to survive parsing as text; no built-in number
  // type could give them again.
  EXPECT_EQ(i32.error(), "invalid value: integer `" + huge + "`, expected i32");
  EXPECT_EQ(rect_error(R"({"x":0,"y":)" + huge + R"(,"w":1,"h":1})"),
            "invalid value: integer `" + huge + "`, expected i32");
  // This is -(2^64 + 1). Doubles just beyond 2^64 are 4096 apart, so the nearest one is -2^64.
  auto f = decode_f64(parse_member("-18446744073709551617"));
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(*f, -18446744073709551616.0);
  // The same digits parse without trouble; the refusal comes only when a double is asked for,
  // since 400 nines exceed the largest double, about 1.8e308.
  f = decode_f64(parse_member(huge));
  EXPECT_FALSE(f);
  EXPECT_EQ(f.error(), "number out of range");
  // Written with an exponent the number is a float, and one too large is refused already in
  // parsing, by an exception instead of an error result.
  EXPECT_THROW(parse_member("1e400"), std::runtime_error);
  f = decode_f64(parse_member("1e-400"));  // below the smallest: zero
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(*f, 0.0);
  EXPECT_EQ(decode_text(parse_member("18446744073709551616")).error(),
            "invalid type: integer `18446744073709551616`, expected a string");
  EXPECT_EQ(decode_text(parse_member("1")).error(), "invalid type: integer `1`, expected a string");
  // There is no conversion from text: the string "true" is refused where the bare word would be a
  // boolean.
  auto b = decode_bool(parse_member("\"true\""));
  EXPECT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "invalid type: string \"true\", expected a boolean");
}

}  // namespace
}  // namespace lv::commands
