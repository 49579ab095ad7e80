/*
 * Pins the settings record's JSON in both directions: the exact text written for known settings,
 * and what the two decoders accept or refuse. Writing is checked in an indented and a compact
 * form. Reading goes mostly through decode_both, which feeds one text to the file decoder directly
 * and to the value decoder by way of an already parsed JSON value, so agreement and differences
 * show side by side. Rules that exist only for raw text, such as repeated keys, nesting depth and
 * the position of a fault, are tested on the file decoder alone or together with its lenient
 * variant.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "commands/args.h"
#include "settings/decode.h"
#include "support/temp_home.h"

namespace lv::settings {
namespace {

// Compares the whole text, so a renamed, reordered or added field, or a changed default, fails
// here. The tool keys come out sorted by name because they are held in a std::map.
TEST(SettingsRecord, DefaultsInTheIndentedForm) {
  // Must come before default_settings(), which derives the save folder from the home directory in
  // force at the call.
  test::TempHome home;
  Settings s = default_settings();
  EXPECT_EQ(s.save_folder, (home.root() / "Pictures" / "Screenshots").string());
  // The real default lies under a temporary root that differs from run to run, so a fixed path
  // takes its place before the text is compared.
  s.save_folder = "/p/Screenshots";
  EXPECT_EQ(to_indented_json(s), R"({
  "save_folder": "/p/Screenshots",
  "instant_save": true,
  "sound_enabled": true,
  "auto_start": true,
  "edit_mode": "hybrid",
  "gif_fps": 15,
  "gif_resolution": 50,
  "gif_colors": 128,
  "shortcuts": {
    "tool_keys": {
      "arrow": "a",
      "blur": "m",
      "circle": "o",
      "highlight": "h",
      "line": "l",
      "number": "n",
      "pen": "p",
      "rect": "r",
      "text": "t"
    },
    "global_image": "Ctrl+Alt+C",
    "global_video": "Ctrl+Alt+R",
    "global_fullscreen": "Ctrl+Alt+A",
    "global_window": "Ctrl+Alt+W",
    "global_video_fullscreen": "Ctrl+Shift+Alt+A",
    "global_video_window": "Ctrl+Shift+Alt+W",
    "global_scroll": "Ctrl+Alt+L",
    "expand_key": "e",
    "ocr_key": "x"
  },
  "onboarding_completed": false,
  "language": "system",
  "autostart_migrated": false,
  "archive_threshold_gb": 10,
  "archive_auto_delete": false,
  "theme": "system",
  "element_snap": true
})");
}

// With neither variable set there is no base for an absolute path, and the result also loses its
// Pictures part: "./Screenshots".
TEST(SettingsRecord, NoHomeGivesTheRelativeDefaultFolder) {
  test::TempHome home;
  home.setenv("HOME", std::nullopt);
  home.setenv("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(default_save_folder(), "./Screenshots");
}

// Starts from missing_settings(), not default_settings(), which is why auto_start is false in the
// expected text although the defaults have it true.
TEST(SettingsRecord, CompactFormEscapesAndOrder) {
  Settings s = missing_settings();
  s.save_folder = "C:\\캡처\n";
  // The largest 32-bit unsigned value: it must print as 4294967295, and a signed conversion on the
  // way would show as -1.
  s.gif_fps = 4294967295u;
  s.edit_mode = EditMode::InstantSave;
  s.theme = ThemeMode::Dark;
  // Given in the reverse of map order: the output has "Arrow" before "zz" whatever the order of
  // insertion.
  s.shortcuts.tool_keys = {{"zz", "1"}, {"Arrow", "A"}};
  EXPECT_EQ(to_compact_json(s),
            R"({"save_folder":"C:\\캡처\n","instant_save":true,"sound_enabled":true,"auto_start":false,)"
            R"("edit_mode":"instant_save","gif_fps":4294967295,"gif_resolution":50,"gif_colors":128,)"
            R"("shortcuts":{"tool_keys":{"Arrow":"A","zz":"1"},"global_image":"Ctrl+Alt+C",)"
            R"("global_video":"Ctrl+Alt+R","global_fullscreen":"Ctrl+Alt+A","global_window":"Ctrl+Alt+W",)"
            R"("global_video_fullscreen":"Ctrl+Shift+Alt+A","global_video_window":"Ctrl+Shift+Alt+W",)"
            R"("global_scroll":"Ctrl+Alt+L","expand_key":"e","ocr_key":"x"},"onboarding_completed":false,)"
            R"("language":"system","autostart_migrated":false,"archive_threshold_gb":10,)"
            R"("archive_auto_delete":false,"theme":"dark","element_snap":true})");
  // An empty map stays on one line as {} even in the indented form, with no line break between the
  // braces.
  s.shortcuts.tool_keys.clear();
  EXPECT_NE(to_indented_json(s).find("\"tool_keys\": {},\n"), std::string::npos);
}

// Both decoders over one document; `file_err` / `value_err` empty means accepted.
struct Both {
  // Without a value until decode_both has run both decoders; tests look at these before they trust
  // the settings below.
  bool file_ok, value_ok;
  // Left as constructed when the decoder in question refuses the text, so comparing them means
  // something only after the matching ok flag was seen true.
  Settings file, value;
  std::string file_err, value_err;
};
// The text has to be well-formed JSON for the value side to have something to decode. Syntax
// faults are therefore tested on the file decoders directly and not through here.
Both decode_both(const std::string& text) {
  Both b;
  // Splits a Result into flag, record and error, writing either the record or the error but not
  // both.
  auto take = [](Result<Settings> r, bool& ok, Settings& out, std::string& error) {
    ok = r.ok();
    if (ok) out = std::move(*r);
    else error = r.error();
  };
  take(decode_settings_json(text), b.file_ok, b.file, b.file_err);
  nlohmann::json v = commands::parse_member(text);  // as the command layer reads an argument
  take(decode_settings_value(v), b.value_ok, b.value, b.value_err);
  return b;
}

// Covers the shapes a record may take: an object by field name, or an array by field position.
// Fields left out take their value from missing_settings().
TEST(SettingsDecoding, MissingValuesAndShapes) {
  Settings missing = missing_settings();
  EXPECT_EQ(missing.save_folder, "");
  EXPECT_FALSE(missing.auto_start);
  // An object and an array with nothing in them are equally a record with every field missing, and
  // white space around or inside the braces does not matter.
  for (const char* text : {"{}", "[]", " \n\t{ } \r\n"}) {
    Both b = decode_both(text);
    ASSERT_TRUE(b.file_ok && b.value_ok) << text << b.file_err << b.value_err;
    EXPECT_EQ(b.file, missing);
    EXPECT_EQ(b.value, missing);
  }
  // Unknown keys are passed over with whatever they nest. Names match by exact case, so "Theme"
  // and "GIF_FPS" count as unknown: the theme stays dark and gif_fps keeps its missing value
  // instead of becoming 3.
  Both b = decode_both(R"({"theme":"dark","junk":{"a":[[1,{"b":[]}]]},"Theme":"light","GIF_FPS":3})");
  ASSERT_TRUE(b.file_ok && b.value_ok);
  Settings want = missing;
  want.theme = ThemeMode::Dark;
  EXPECT_EQ(b.file, want);
  EXPECT_EQ(b.value, want);

  // Three elements fill save_folder, instant_save and sound_enabled in that order; a short array
  // leaves the later fields at their missing values.
  b = decode_both(R"(["/s", false, false])");
  ASSERT_TRUE(b.file_ok && b.value_ok);
  want = missing;
  want.save_folder = "/s";
  want.instant_save = false;
  want.sound_enabled = false;
  EXPECT_EQ(b.file, want);
  EXPECT_EQ(b.value, want);

  // An enum may also be written as an object with the variant as its single key and null as
  // content. A gif_fps of 60 passes although check_changes would refuse it as a change: decoding
  // checks the type and the 32-bit range, not the setting's limits.
  b = decode_both(R"({"edit_mode":{"in_place":null},"gif_fps":60,"shortcuts":{"tool_keys":{"rect":"q"}}})");
  ASSERT_TRUE(b.file_ok && b.value_ok) << b.file_err;
  EXPECT_EQ(b.file.edit_mode, EditMode::InPlace);
  EXPECT_EQ(b.file.gif_fps, 60u);
  // A tool_keys object that is present replaces the default map instead of merging with it, so
  // only "rect" is left. Its absent neighbour global_image still gets its default.
  EXPECT_EQ(b.file.shortcuts.tool_keys, (std::map<std::string, std::string>{{"rect", "q"}}));
  EXPECT_EQ(b.file.shortcuts.global_image, "Ctrl+Alt+C");
  EXPECT_EQ(b.file, b.value);

  // The nested record takes the positional form too: {} is tool_keys and "Ctrl+1" is global_image.
  // The explicit {} gives an empty map, not the default tools.
  b = decode_both(R"({"shortcuts":[{}, "Ctrl+1"]})");
  ASSERT_TRUE(b.file_ok && b.value_ok);
  EXPECT_TRUE(b.file.shortcuts.tool_keys.empty());
  EXPECT_EQ(b.file.shortcuts.global_image, "Ctrl+1");
  EXPECT_EQ(b.file.shortcuts.global_video, "Ctrl+Alt+R");
  EXPECT_EQ(b.file, b.value);

  // Sixteen elements in field order.
  b = decode_both(R"(["/f",true,true,true,"dark_not_used"])");
  // The fifth position is edit_mode, and this string is none of its variants.
  EXPECT_FALSE(b.file_ok);
  b = decode_both(
      R"(["/f",false,true,true,"separate_window",1,2,3,{},true,"en",true,4,true,"light",false])");
  // With all sixteen given, values at the far end (threshold 4, theme light, element_snap false)
  // prove that no position has shifted. A new field in the middle of the record would break this.
  ASSERT_TRUE(b.file_ok && b.value_ok) << b.file_err << b.value_err;
  EXPECT_EQ(b.file, b.value);
  EXPECT_EQ(b.file.theme, ThemeMode::Light);
  EXPECT_EQ(b.file.archive_threshold_gb, 4u);
  EXPECT_FALSE(b.file.element_snap);
}

// Each text is valid JSON with the wrong content. The wording is mostly shared; the two decoders
// part over an edit_mode that is neither a string nor an object with one key, and over arrays that
// are too long.
TEST(SettingsDecoding, RefusalTexts) {
  struct Case {
    const char* text;
    // For {"edit_mode":3} this is just "expected value", and for a seventeenth array element
    // "trailing characters".
    const char* file;   // error text before " at line"
    // For the same two inputs the value decoder names what it found: "invalid type: integer `3`,
    // expected string or map" and "invalid length 17, expected fewer elements in array". It has no
    // text to point into, so it gives no position.
    const char* value;  // error text of the value decoder
  } cases[] = {
      {R"({"edit_mode":"In_Place"})",
       "unknown variant `In_Place`, expected one of `separate_window`, `in_place`, `hybrid`, `instant_save`",
       "unknown variant `In_Place`, expected one of `separate_window`, `in_place`, `hybrid`, `instant_save`"},
      {R"({"theme":"Dark"})", "unknown variant `Dark`, expected one of `system`, `light`, `dark`",
       "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {R"({"edit_mode":{"in_place":1}})", "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit"},
      {R"({"edit_mode":{"bogus":null}})",
       "unknown variant `bogus`, expected one of `separate_window`, `in_place`, `hybrid`, `instant_save`",
       "unknown variant `bogus`, expected one of `separate_window`, `in_place`, `hybrid`, `instant_save`"},
      {R"({"edit_mode":3})", "expected value", "invalid type: integer `3`, expected string or map"},
      {R"({"edit_mode":null})", "expected value", "invalid type: null, expected string or map"},
      {R"({"edit_mode":{}})", "expected value", "invalid value: map, expected map with a single key"},
      {R"({"edit_mode":{"hybrid":null,"in_place":null}})", "expected value",
       "invalid value: map, expected map with a single key"},
      {R"({"gif_fps":15.0})", "invalid type: floating point `15.0`, expected u32",
       "invalid type: floating point `15.0`, expected u32"},
      {R"({"gif_fps":-1})", "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u32"},
      {R"({"gif_fps":4294967296})", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"archive_threshold_gb":18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected u32",
       "invalid value: integer `18446744073709551616`, expected u32"},
      {R"({"language":123456789012345678901234567890})",
       "invalid type: integer `123456789012345678901234567890`, expected a string",
       "invalid type: integer `123456789012345678901234567890`, expected a string"},
      {R"({"gif_colors":"8"})", "invalid type: string \"8\", expected u32",
       "invalid type: string \"8\", expected u32"},
      {R"({"language":null})", "invalid type: null, expected a string",
       "invalid type: null, expected a string"},
      {R"({"save_folder":null})", "invalid type: null, expected a string",
       "invalid type: null, expected a string"},
      {R"({"sound_enabled":"true"})", "invalid type: string \"true\", expected a boolean",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"shortcuts":null})", "invalid type: null, expected struct ShortcutConfig",
       "invalid type: null, expected struct ShortcutConfig"},
      {R"({"shortcuts":{"tool_keys":[]}})", "invalid type: sequence, expected a map",
       "invalid type: sequence, expected a map"},
      {R"({"shortcuts":{"tool_keys":{"rect":1}}})", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct Settings",
       "invalid type: string \"x\", expected struct Settings"},
      {"5", "invalid type: integer `5`, expected struct Settings",
       "invalid type: integer `5`, expected struct Settings"},
      {"true", "invalid type: boolean `true`, expected struct Settings",
       "invalid type: boolean `true`, expected struct Settings"},
      {"null", "invalid type: null, expected struct Settings",
       "invalid type: null, expected struct Settings"},
      {R"(["a",true,true,true,"hybrid",1,2,3,{},true,"en",true,4,true,"light",false,0])",
       "trailing characters", "invalid length 17, expected fewer elements in array"},
      {R"({"shortcuts":["a","b"]})", "invalid type: string \"a\", expected a map",
       "invalid type: string \"a\", expected a map"},
      {R"({"shortcuts":[{},"1","2","3","4","5","6","7","8","9","10"]})", "trailing characters",
       "invalid length 11, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    Both b = decode_both(c.text);
    EXPECT_FALSE(b.file_ok) << c.text;
    EXPECT_FALSE(b.value_ok) << c.text;
    EXPECT_EQ(b.file_err.substr(0, b.file_err.find(" at line ")), c.file) << c.text;
    EXPECT_NE(b.file_err.find(" at line 1 column "), std::string::npos) << b.file_err;
    EXPECT_EQ(b.value_err, c.value) << c.text;
  }
}

TEST(SettingsDecoding, FileOnlyRules) {
  // The value decoder never sees a key twice; the file decoder refuses it.
  auto s = decode_settings_json("{\"gif_fps\": 1,\n \"gif_fps\": 2}");
  // Column 11 of the second line is the colon right after the repeated key: one space, then
  // "gif_fps" with its quotes in columns 2 to 10.
  EXPECT_FALSE(s);
  EXPECT_EQ(s.error(), "duplicate field `gif_fps` at line 2 column 11");
  // The JSON library has already merged the two keys, keeping the later one, before the decoder
  // runs, so 2 arrives and there is nothing to refuse.
  auto v = decode_settings_value(nlohmann::json::parse(R"({"gif_fps":1,"gif_fps":2})"));
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->gif_fps, 2u);
  // Tool names repeated in the file keep their last value.
  s = decode_settings_json(R"({"shortcuts":{"tool_keys":{"a":"1","a":"2"}}})");
  // Tool names are entries of a map and not fields of the record, so the duplicate field rule does
  // not reach them.
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->shortcuts.tool_keys.at("a"), "2");
  // Faults are reported in the order of the text in the file, by key order in a value.
  const char* two = R"({"theme":1,"gif_fps":true})";
  // In the text the bad theme comes first, and a number where an enum is due reads "expected
  // value", which is 14 characters.
  s = decode_settings_json(two);
  EXPECT_FALSE(s);
  EXPECT_EQ(s.error().substr(0, 14), "expected value");
  // Parsed objects are sorted by key, so gif_fps is reached before theme and its fault is the one
  // reported.
  v = decode_settings_value(nlohmann::json::parse(two));
  EXPECT_FALSE(v);
  EXPECT_EQ(v.error(), "invalid type: boolean `true`, expected u32");

  // A byte order mark is not skipped, and content after the record is refused. Unknown keys are
  // still parsed strictly: a bad literal, a number too large for a double such as -1e999, or too
  // deep nesting fails even where the value would be dropped.
  struct Case {
    std::string text;
    std::string prefix;
  } cases[] = {
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{}x", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"{\"a\":", "EOF while parsing a value"},
      {"{\"a\":1", "EOF while parsing an object"},
      {"{\"junk\":[1,]}", "expected value"},
      {"{\"junk\":tru}", "expected value"},
      {"{\"language\":\"a", "EOF while parsing a string"},
      {"{\"gif_fps\":1e400}", "number out of range"},
      {"{\"junk\":[-1e999]}", "number out of range"},
      {"{\"junk\":" + std::string(130, '[') + std::string(130, ']') + "}", "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    auto refused = decode_settings_json(c.text);
    EXPECT_FALSE(refused) << c.text;
    // rfind with position 0 matches only at the start, which makes this a starts-with test; cases
    // can then leave out the position.
    EXPECT_EQ(refused.error().rfind(c.prefix, 0), 0u) << c.text << " -> " << refused.error();
  }
  // 100 brackets inside the outer brace make 101 levels, which stays within the depth limit that
  // 130 brackets exceed.
  s = decode_settings_json("{\"junk\":" + std::string(100, '[') + std::string(100, ']') + "}");
  ASSERT_TRUE(s) << s.error();

  // An integer beyond a double is still an integer: passed over under an unknown key, named by
  // its digits in a field, and what comes after it is read from its place.
  const std::string huge(330, '9');
  // Both signs are tried, and gif_fps after them must still read as 7, which shows that the reader
  // resumed exactly behind the last digit.
  s = decode_settings_json("{\"junk\":[-" + huge + "," + huge + "],\"gif_fps\":7}");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->gif_fps, 7u);
  s = decode_settings_json("{\"gif_fps\":" + huge + "}");
  EXPECT_FALSE(s);
  // The opening {"gif_fps": takes 11 columns and the number 330 more, so column 341 is its last
  // digit: a value of the wrong range is placed at its end.
  EXPECT_EQ(s.error(), "invalid value: integer `" + huge + "`, expected u32 at line 1 column 341");
  s = decode_settings_json("{\"junk\":" + huge + " \"gif_fps\":1}");
  EXPECT_FALSE(s);
  // Digits fill columns 9 to 338 and a space is 339, so 340 is the quote of the next key, where a
  // comma was due. Here the position is the start of the unexpected token.
  EXPECT_EQ(s.error(), "expected `,` or `}` at line 1 column 340");
}

// One broken file per kind of syntax fault: the words for it and the place of the token at
// fault (the file is refused whole, by the lenient reading too).
TEST(SettingsDecoding, SyntaxFaultsByKind) {
  struct Case {
    // Columns count from 1, and the end of the text counts as one past the last character:
    // {"theme": "dark" is 16 long and fails at 17. A fault inside a string or a number is placed
    // at its first character, so the bad strings for "language" all give column 14, their opening
    // quote. In the nesting case the outer brace is a level too, so the bracket at column 128
    // opens level 129.
    std::string text, error;
  } cases[] = {
      // Where a value, a key, a ':' or a separator was due.
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\n  \"language\": ", "EOF while parsing a value at line 2 column 15"},
      {"{\n  \"language\": }", "expected value at line 2 column 15"},
      {"{", "EOF while parsing an object at line 1 column 2"},
      {"{\"gif_fps\": 1,\n 2: 3}", "key must be a string at line 2 column 2"},
      {"{\"theme\" \"dark\"}", "expected `:` at line 1 column 10"},
      {"{\"theme\": \"dark\" \"gif_fps\": 1}", "expected `,` or `}` at line 1 column 18"},
      {"{\"theme\": \"dark\"", "EOF while parsing an object at line 1 column 17"},
      {"{\"junk\": [1\n  2]}", "expected `,` or `]` at line 2 column 3"},
      {"{\"junk\": [1", "EOF while parsing a list at line 1 column 12"},
      {"[\"/s\", ]", "trailing comma at line 1 column 8"},
      {"{\"junk\":\n" + std::string(130, '[') + std::string(130, ']') + "}",
       "recursion limit exceeded at line 2 column 128"},
      // Inside a string.
      {"{\"language\": \"ko", "EOF while parsing a string at line 1 column 14"},
      {"{\"language\": \"k\to\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
      {"{\"language\": \"\\k\"}", "invalid escape at line 1 column 14"},
      {"{\"language\": \"\\", "EOF while parsing a string at line 1 column 14"},
      {"{\"language\": \"\\u12\"}", "invalid escape at line 1 column 14"},
      {"{\"language\": \"\\u12", "EOF while parsing a string at line 1 column 14"},
      {"{\"language\": \"\\uD800\"}", "lone leading surrogate in hex escape at line 1 column 14"},
      {"{\"language\": \"\\uD800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 14"},
      {"{\"language\": \"\\uDC00\"}", "invalid unicode code point at line 1 column 14"},
      {"{\"language\": \"k\xFFo\"}", "invalid unicode code point at line 1 column 14"},
      {"{\"language\": \"\xE0\x80\x80\"}", "invalid unicode code point at line 1 column 14"},
      {"{\"language\": \"\xC3", "invalid unicode code point at line 1 column 14"},
      {"{\"lang\xFFuage\": \"ko\"}", "invalid unicode code point at line 1 column 2"},
      // Inside a number or a literal.
      {"{\"gif_fps\": -x}", "invalid number at line 1 column 13"},
      {"{\"gif_fps\": -", "EOF while parsing a value at line 1 column 13"},
      {"{\"gif_fps\": 1.}", "invalid number at line 1 column 13"},
      {"{\"gif_fps\": 1e+}", "invalid number at line 1 column 13"},
      {"{\"gif_fps\": 1e400}", "number out of range at line 1 column 13"},
      {"{\"sound_enabled\": tru}", "expected value at line 1 column 19"},
      {"\xEF\xBB{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto strict = decode_settings_json(c.text);
    // Stops the test if the text was accepted, because the error is read next.
    ASSERT_FALSE(strict) << c.text;
    EXPECT_EQ(strict.error(), c.error) << c.text;
    auto lenient = decode_settings_file(c.text);
    ASSERT_FALSE(lenient) << c.text;
    // The lenient reading must match in wording and position as well, so a new message has to
    // appear in both.
    EXPECT_EQ(lenient.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace lv::settings
