/*
 * Holds the JSON writers to exact text, since spacing, member order and number forms are part of
 * what they promise. The tests go from doubles and strings to whole values read by the JSON
 * library, and then to records, where the same forms turn up again as members. Where the library's
 * output should be identical it serves as the reference; elsewhere the expected text is spelled
 * out. The tests share no state, and a writer that fills a string is given an empty one for each
 * case.
 */
#include "commands/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "commands/records.h"

namespace lv::commands {
namespace {

TEST(JsonWrite, DoublesAreShortestWithFractionOrExponent) {
  // A whole number keeps ".0", so 640 reads as a double. Plain digits are used from 0.00001 up to
  // 1e15, and an exponent from 1e16 upwards and at 1e-6 and below. The last literal, 2 to the
  // power of 53 plus 1, has no double of its own: it is already rounded to 9007199254740992 before
  // the writer sees it.
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {640.0, "640.0"},
      {2.5, "2.5"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {1e21, "1e21"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-2.25e300, "-2.25e300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {9007199254740993.0, "9007199254740992.0"},
  };
  // Texts are compared and not values, since -0.0 equals 0.0 as a number and a lost sign would go
  // unnoticed.
  for (const auto& c : cases) {
    std::string out;
    json::write_double(out, c.v);
    EXPECT_EQ(out, c.text) << c.text;
  }
  // JSON has no form for NaN or the infinities, so null takes their place and the text stays
  // valid.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    std::string out;
    json::write_double(out, bad);
    EXPECT_EQ(out, "null");
  }
}

TEST(JsonWrite, StringEscapes) {
  EXPECT_EQ(json::quote("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(json::quote("\b\t\n\f\r"), R"("\b\t\n\f\r")");
  // The length is given because the literal contains a zero byte; without it the string would end
  // after two characters.
  EXPECT_EQ(json::quote(std::string("\x01\x1f\x00", 3)), R"("\u0001\u001f\u0000")");
  EXPECT_EQ(json::quote("/"), R"("/")");
  EXPECT_EQ(json::quote("캡처 \xF0\x9F\x98\x80"), "\"캡처 \xF0\x9F\x98\x80\"");
  EXPECT_EQ(json::quote("\x7f"), "\"\x7f\"");
  // Bytes that are not UTF-8 (a cut sequence, a surrogate, a stray continuation byte).
  EXPECT_EQ(json::quote("a\xE2\x82"), "\"a\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // Each bad byte gives one replacement character, so the three bytes of a surrogate give three,
  // not one for the sequence.
  EXPECT_EQ(json::quote("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(json::quote("\x80x"), "\"\xEF\xBF\xBDx\"");
}

TEST(JsonWrite, AsciiOnlyForms) {
  EXPECT_EQ(json::quote_ascii("a\"b\\c\t/"), R"("a\"b\\c\t/")");
  // A character above FFFF needs two escapes. For 1F600, taking off 10000 leaves F600; its upper
  // ten bits, 3D, give d83d and its lower ten, 200, give de00.
  EXPECT_EQ(json::quote_ascii("\x7f\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"), R"("\u007f\u00e9 \u2028 \ud83d\ude00")");
  // The two edges: FFFF is the last character to fit one escape, and 10FFFF, the last of all,
  // gives the highest pair.
  EXPECT_EQ(json::quote_ascii("\xEF\xBF\xBF\xF4\x8F\xBF\xBF"), R"("\uffff\udbff\udfff")");
  // Bytes that are not UTF-8 become one replacement character each, as in the UTF-8 form.
  EXPECT_EQ(json::quote_ascii("a\xE2\x82"), R"("a\ufffd\ufffd")");
  EXPECT_EQ(json::quote_ascii("\x80x"), R"("\ufffdx")");
  // A whole text: only the bytes inside its strings change; its layout stays.
  EXPECT_EQ(json::ascii_only("{\"캡처\": [1, \"é\"],\n \"t\":\"\\u00e9\"}"),
            "{\"\\ucea1\\ucc98\": [1, \"\\u00e9\"],\n \"t\":\"\\u00e9\"}");
  // An empty text stays empty; no quotes are added, as the function works on text that is already
  // JSON.
  EXPECT_EQ(json::ascii_only(""), "");
  EXPECT_EQ(json::ascii_only("\"\xED\xA0\x80\xC0\xAF\""), R"("\ufffd\ufffd\ufffd\ufffd\ufffd")");  // surrogate, overlong
  // The same text as the JSON library writes with its ASCII-only option, for any UTF-8 string.
  for (std::string s : {"plain", "\x01\x1f\b\f\n\r\t\"\\/", "\x7f", "캡처 화면", "\xE2\x80\xA8\xE2\x80\xA9",
                        "\xF0\x9F\x98\x80\xF0\x90\x80\x80", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD"}) {
    // In dump, -1 asks for a single line without indentation, and true for ASCII-only output.
    EXPECT_EQ(json::quote_ascii(s), nlohmann::json(s).dump(-1, ' ', true)) << s;
    // The library reads this as an object with the members "k" and s, the second holding the array
    // [1, s]. The string is thus tried as a key as well as a value.
    const nlohmann::json text = {{"k", s}, {s, {1, s}}};
    EXPECT_EQ(json::ascii_only(text.dump()), text.dump(-1, ' ', true)) << s;
  }
}

// A value the JSON library read is written as the library writes it (members by name),
// numbers in this writer's forms.
TEST(JsonWrite, ValuesReadByTheLibrary) {
  // The number 18446744073709551615 is the largest unsigned 64-bit value and would change if it
  // went through a signed integer or a double. "b" stands before "a" in the input, so the order by
  // name is tested too.
  for (const char* text : {R"({"b":[1,-2,18446744073709551615,2.5,true,null,"캡처\n\u0001"],"a":{"z":{},"y":[]}})",
                           "[]", "null", "-0.5", R"("\u2028")", R"({"k":[[[{"x":640.0}]]]})"}) {
    const auto v = nlohmann::json::parse(text);
    std::string out;
    json::write_value(out, v);
    EXPECT_EQ(out, v.dump()) << text;
  }
  std::string out;
  // The library writes these as 1e+21 and 1.5e-07, so here the expected text is spelled out and
  // not taken from dump().
  json::write_value(out, nlohmann::json::parse("[1e21,1.5e-7]"));
  EXPECT_EQ(out, "[1e21,1.5e-7]");
}

// Unlike values read by the library, records keep an order of their own: x, y, w, h and not h, w,
// x, y.
TEST(RecordWriters, MembersInOrderOptionalsAsNull) {
  EXPECT_EQ(to_json(VideoRect{10, -20, 300, 200}), R"({"x":10,"y":-20,"w":300,"h":200})");
  EXPECT_EQ(to_json(std::optional<VideoRect>{}), "null");
  // Members not set here show the defaults, among them panel_shown, which is true.
  VideoLayout l;
  l.rect = {1, 2, 3, 4};
  l.recording = true;
  EXPECT_EQ(to_json(l),
            R"({"rect":{"x":1,"y":2,"w":3,"h":4},"recording":true,"adjustable":false,"ratio":null,)"
            R"("ratiobar_x":null,"ratiobar_y":null,"origin_x":0.0,"origin_y":0.0,"panel_x":0.0,"panel_y":0.0,"panel_shown":true})");
  l.ratio = VideoRatio{16, 9};
  l.ratiobar_x = 12.5;
  // A NaN in a plain double also comes out as null, so a reader cannot tell it from an optional
  // left empty.
  l.origin_y = std::nan("");
  EXPECT_EQ(to_json(l),
            R"({"rect":{"x":1,"y":2,"w":3,"h":4},"recording":true,"adjustable":false,"ratio":{"rw":16,"rh":9},)"
            R"("ratiobar_x":12.5,"ratiobar_y":null,"origin_x":0.0,"origin_y":null,"panel_x":0.0,"panel_y":0.0,"panel_shown":true})");

  // The coordinates are doubles and come out as 1.0 and so on, while hwnd is an integer and may be
  // negative.
  WindowHit hit{-5, 1, 2, 3, 4, "a\nb", std::nullopt};
  EXPECT_EQ(to_json(hit),
            R"({"hwnd":-5,"x":1.0,"y":2.0,"w":3.0,"h":4.0,"title":"a\nb","scroll":null})");
  hit.scroll = ScrollRegion{0.5, 0, 10, 20};
  EXPECT_EQ(to_json(hit), R"({"hwnd":-5,"x":1.0,"y":2.0,"w":3.0,"h":4.0,"title":"a\nb",)"
                          R"("scroll":{"x":0.5,"y":0.0,"w":10.0,"h":20.0}})");

  // An empty list is written as [] and not as null or left out, even while `pending` is true.
  EXPECT_EQ(to_json(ElementHits{0, {}, true}), R"({"hwnd":0,"rects":[],"pending":true})");
  EXPECT_EQ(to_json(ElementHits{7, {{1, 2, 3, 4}, {5, 6, 7, 8}}, false}),
            R"({"hwnd":7,"rects":[{"x":1.0,"y":2.0,"w":3.0,"h":4.0},{"x":5.0,"y":6.0,"w":7.0,"h":8.0}],"pending":false})");

  EXPECT_EQ(to_json(std::vector<WindowEntry>{}), "[]");
  EXPECT_EQ(to_json(std::vector<WindowEntry>{{1, "창", 640, 480, std::nullopt}, {2, "b", 1, 2, "app"}}),
            R"([{"hwnd":1,"title":"창","width":640,"height":480,"app":null},)"
            R"({"hwnd":2,"title":"b","width":1,"height":2,"app":"app"}])");
  EXPECT_EQ(to_json(std::vector<MonitorEntry>{{0, 1920, 1080, -1920, 0, true}}),
            R"([{"index":0,"width":1920,"height":1080,"x":-1920,"y":0,"is_primary":true}])");
  EXPECT_EQ(to_json(OcrResult{"done", "x"}), R"({"status":"done","text":"x"})");
  // An empty string stays "", as null is kept for optionals without a value.
  EXPECT_EQ(to_json(ToastData{"", ""}), R"({"kind":"","path":""})");
  EXPECT_EQ(to_json(ArchiveUsage{1, 2, true, 3}),
            R"({"total_bytes":1,"threshold_bytes":2,"over_threshold":true,"count":3})");
  // The largest unsigned 64-bit count must keep all its digits; a double would round it.
  AutoDeleteStatus a{1, 2, 18446744073709551615ull, 4, false, 5, 6, std::nullopt};
  EXPECT_EQ(to_json(a), R"({"total_bytes":1,"threshold_bytes":2,"pending_count":18446744073709551615,)"
                        R"("pending_bytes":4,"stuck":false,"deleted_count":5,"deleted_bytes":6,"last_deleted_at":null})");
  EditorImageInfo e{"/p.png", 800, 600, std::nan(""), std::nullopt};
  EXPECT_EQ(to_json(e), R"({"path":"/p.png","width":800,"height":600,"scale":null,"initial_anns":null})");
  EXPECT_EQ(to_json(RecordingStatus::Saved), R"("saved")");
  EXPECT_EQ(to_json(RecordingStatus::Idle), R"("idle")");
  // The fields are filled by position and the seven texts all differ, so two members swapped in
  // the struct or in the writer would show.
  GlobalShortcutSet g{"Ctrl+Alt+C", "Ctrl+Alt+R", "Ctrl+Alt+A", "Ctrl+Alt+W", "Ctrl+Shift+Alt+A",
                      "Ctrl+Shift+Alt+W", "Ctrl+Alt+L"};
  EXPECT_EQ(to_json(g), R"({"image":"Ctrl+Alt+C","video":"Ctrl+Alt+R","fullscreen":"Ctrl+Alt+A",)"
                        R"("window":"Ctrl+Alt+W","video_fullscreen":"Ctrl+Shift+Alt+A",)"
                        R"("video_window":"Ctrl+Shift+Alt+W","scroll":"Ctrl+Alt+L"})");
  EXPECT_EQ(ratio_text(std::optional<VideoRatio>{}), "None");
  // This form is not JSON, and only part of it is checked, which leaves the rest of its wording
  // free.
  EXPECT_NE(ratio_text(VideoRatio{16, 9}).find("rw: 16"), std::string::npos);
}

}  // namespace
}  // namespace lv::commands
