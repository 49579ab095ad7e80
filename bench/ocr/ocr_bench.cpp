// ocr_recognize_png on screen crops (Latin, Korean and mixed, 300 to 1,500 px wide) beside
// the `tesseract` command with the same languages on the same prepared images. The routine
// keeps its engines loaded; each command run loads its model again. The command side does
// what the routine does: the profile language's reading, and for a Korean profile with
// Latin lines an English reading merged in by the same rule (word boxes from its TSV).
// Counter same_text: 1 when both give the same text. Pinned to LV_BENCH_CORES processors
// (default 2); OpenMP limited to one thread like the program.
#include <benchmark/benchmark.h>

#include "../bench_cores.h"
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/environment.h"
#include "core/log.h"
#include "core/utf8.h"
#include "imaging/image.h"
#include "ocr/lines.h"
#include "ocr/prepare.h"
#include "ocr/recognize.h"
#include "ocr/render.h"  // tests/ocr: text drawn with Pango and cairo

namespace fs = std::filesystem;
using namespace lv;

namespace {

struct Crop {
  std::string name;
  std::string locale;  // the profile: "C.UTF-8" reads English, "ko_KR.UTF-8" Korean
  std::vector<std::uint8_t> png;
  fs::path prepared;
};

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> crop_of(const fs::path& file, int x, int y, int w, int h) {
  auto img = imaging::decode_png(read_bytes(file));
  if (!img) return {};
  return *imaging::encode_png(imaging::crop(*img.value, x, y, w, h)).value;
}

fs::path work_dir() {
  static fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("lv-ocr-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

std::vector<Crop>& crops() {
  static std::vector<Crop> all = [] {
    std::vector<Crop> v;
    const fs::path images = LV_BENCH_IMAGES;
    const fs::path code = images / "desktop-text-1080p.png";
    const fs::path app = images / "app-main-800x650.png";
    v.push_back({"latin_code_300x200", "C.UTF-8", crop_of(code, 0, 20, 300, 200), {}});
    v.push_back({"latin_code_800x400", "C.UTF-8", crop_of(code, 0, 20, 800, 400), {}});
    v.push_back({"latin_code_1500x400", "C.UTF-8", crop_of(code, 0, 300, 1500, 400), {}});
    v.push_back({"latin_ui_800x340", "C.UTF-8", crop_of(app, 0, 0, 800, 340), {}});
    ocr::test::Look ko{"Noto Sans CJK KR 15px", 0.1, 0.97, 12};
    v.push_back({"korean_ui_400x120", "ko_KR.UTF-8",
                 ocr::test::render_png("최근 캡처\n영역 선택 · 전체 화면\n특정 창 캡처", ko, 400, 120), {}});
    v.push_back({"korean_text_1000x260", "ko_KR.UTF-8",
                 ocr::test::render_png("분기별 매출 보고서를 검토한 뒤 결재를 올려 주세요.\n"
                                       "회의는 다음 주 화요일 오후 세 시에 시작합니다.\n"
                                       "자료는 공유 폴더에 올려 두었습니다. 감사합니다.",
                                       ocr::test::Look{"Noto Sans CJK KR 17px", 0.1, 0.97, 16}, 1000, 260),
                 {}});
    v.push_back({"mixed_900x220", "ko_KR.UTF-8",
                 ocr::test::render_png("결제 내역 확인\nInvoice total 1234 USD\nOrder ID: AB-7731-XZ\n감사합니다",
                                       ocr::test::Look{"Noto Sans CJK KR 16px", 0.1, 0.97, 14}, 900, 220),
                 {}});
    for (auto& c : v) {
      auto prepared = ocr::prepare_ocr_png(c.png);
      c.prepared = work_dir() / (c.name + ".png");
      std::ofstream(c.prepared, std::ios::binary).write(reinterpret_cast<const char*>(prepared.data()),
                                                          static_cast<std::streamsize>(prepared.size()));
    }
    return v;
  }();
  return all;
}

void use_locale(const std::string& l) {
  unsetenv("LANGUAGE");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", l.c_str(), 1);
}

// One reading by the command: its lines with their extents, from the TSV output.
std::vector<ocr::RecognizedLine> command_lines(const fs::path& image, const char* model) {
  fs::path out = work_dir() / "cmd";
  std::string cmd = "tesseract '" + image.string() + "' '" + out.string() + "' -l " + model +
                    " --oem 1 --psm 3 tsv >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(out.string() + ".tsv");
  std::string row;
  std::getline(f, row);  // header
  std::map<std::tuple<int, int, int, int>, platform::OcrRawLine> by_line;
  std::vector<std::tuple<int, int, int, int>> order;
  while (std::getline(f, row)) {
    std::vector<std::string> col;
    std::stringstream ss(row);
    for (std::string c; std::getline(ss, c, '\t');) col.push_back(c);
    if (col.size() < 12 || col[0] != "5") continue;  // words only
    auto key = std::make_tuple(std::stoi(col[1]), std::stoi(col[2]), std::stoi(col[3]), std::stoi(col[4]));
    if (!by_line.count(key)) order.push_back(key);
    auto& l = by_line[key];
    if (!l.text.empty()) l.text += ' ';
    l.text += col[11];
    l.words.push_back({std::stof(col[6]), std::stof(col[7]), std::stof(col[8]), std::stof(col[9])});
  }
  std::vector<platform::OcrRawLine> raw;
  for (auto& k : order) raw.push_back(by_line[k]);
  return ocr::lines_from_raw(raw);
}

std::string command_text(const Crop& c) {
  bool korean = c.locale.rfind("ko", 0) == 0;
  auto lines = command_lines(c.prepared, korean ? "kor" : "eng");
  bool latin = false;
  for (auto& l : lines) latin = latin || ocr::is_latin_line(l.text);
  if (latin) {
    auto english = korean ? command_lines(c.prepared, "eng") : lines;
    ocr::merge_english_lines(lines, english);
  }
  return ocr::join_lines(lines);
}

void BM_ocr_recognize_png(benchmark::State& st, const Crop* c) {
  use_locale(c->locale);
  std::string text;
  for (auto _ : st) {
    auto r = ocr::ocr_recognize_png(c->png);
    text = r ? r.value() : "error: " + r.error();
    benchmark::DoNotOptimize(text);
  }
  std::string theirs = command_text(*c);
  st.counters["same_text"] = text == theirs ? 1 : 0;
  if (text != theirs)
    std::fprintf(stderr, "%s differs:\n--- routine\n%s\n--- command\n%s\n", c->name.c_str(), text.c_str(),
                 theirs.c_str());
  st.counters["chars"] = static_cast<double>(utf8::code_point_count(text));
}

void BM_tesseract_command(benchmark::State& st, const Crop* c) {
  std::string text;
  for (auto _ : st) {
    text = command_text(*c);
    benchmark::DoNotOptimize(text);
  }
  st.counters["chars"] = static_cast<double>(utf8::code_point_count(text));
}

using lv::bench::pin_cores;

}  // namespace

int main(int argc, char** argv) {
  pin_cores();
  log::target(ocr::kLogTarget).set_level(spdlog::level::warn);
  if (std::system("tesseract --version >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "the tesseract command is needed (apt-get install tesseract-ocr)\n");
    return 1;
  }
  for (const auto& c : crops()) {
    benchmark::RegisterBenchmark(("ocr_recognize_png/" + c.name).c_str(), BM_ocr_recognize_png, &c)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark(("tesseract_command/" + c.name).c_str(), BM_tesseract_command, &c)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(work_dir());
  return 0;
}
