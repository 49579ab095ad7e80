// ocr_recognize_png on the real screen crops of tests/ocr/screen_crops (mousepad,
// gnome-text-editor and featherpad, xterm light and dark with its cursor, a GTK dialog, a
// chromium page, the Korean interface, mixed cards) beside the `tesseract` command on the
// same files with the same models (English for an English profile, Korean and English for
// a Korean one) in its default page segmentation. The routine keeps its
// engines loaded; each command run loads its models again. After the runs a table gives,
// for every crop, the character error rate of both against the known text beside the
// ratio of their times. Pinned to LV_BENCH_CORES processors (default 2); one OpenMP thread
// for the command, like the program.
#include <benchmark/benchmark.h>

#include "../bench_cores.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/log.h"
#include "ocr/cer.h"  // tests/ocr: error rate and the command's reading
#include "ocr/lines.h"
#include "ocr/recognize.h"

namespace fs = std::filesystem;
using namespace lv;

namespace {

struct Crop {
  std::string name;
  std::string locale;  // the profile: "C.UTF-8" reads English, "ko_KR.UTF-8" Korean and English
  fs::path file;
  std::vector<std::uint8_t> png;
  std::string truth;
};

struct Figures {
  double ms_program = 0, ms_command = 0, cer_program = -1, cer_command = -1;
};
std::map<std::string, Figures> g_figures;

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<Crop>& crops() {
  static std::vector<Crop> all = [] {
    std::vector<Crop> v;
    const fs::path dir = LV_OCR_SCREEN_CROPS;
    for (const char* name : {"mousepad", "xterm_default", "xterm_mono", "gtk_dialog", "chromium_page", "korean_ui",
                             "card_mixed", "card_invoice", "xterm_dark", "xterm_dark_large", "xterm_dark_fixed",
                             "xterm_light", "xterm_unfocused", "gnome_text_editor", "gnome_text_editor_dark",
                             "featherpad", "featherpad_zoomed"}) {
      Crop c;
      c.name = name;
      const bool korean = c.name.rfind("korean", 0) == 0 || c.name.rfind("card", 0) == 0;
      c.locale = korean ? "ko_KR.UTF-8" : "C.UTF-8";
      c.file = dir / (c.name + ".png");
      std::string bytes = read_text(c.file);
      c.png.assign(bytes.begin(), bytes.end());
      c.truth = read_text(dir / (c.name + ".txt"));
      v.push_back(std::move(c));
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

std::string command_models(const Crop& c) { return c.locale.rfind("ko", 0) == 0 ? "kor+eng" : "eng"; }

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void BM_ocr_recognize_png(benchmark::State& st, const Crop* c) {
  use_locale(c->locale);
  std::string text;
  double total = 0;
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    auto r = ocr::ocr_recognize_png(c->png);
    total += elapsed_ms(start);
    text = r ? r.value() : "error: " + r.error();
    benchmark::DoNotOptimize(text);
  }
  auto& f = g_figures[c->name];
  f.ms_program = total / static_cast<double>(st.iterations());
  f.cer_program = ocr::test::char_error_rate(text, c->truth);
  st.counters["cer"] = f.cer_program;
}

void BM_tesseract_command(benchmark::State& st, const Crop* c) {
  std::string text;
  double total = 0;
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    text = ocr::test::tesseract_command_text(c->file, command_models(*c));
    total += elapsed_ms(start);
    benchmark::DoNotOptimize(text);
  }
  auto& f = g_figures[c->name];
  f.ms_command = total / static_cast<double>(st.iterations());
  f.cer_command = ocr::test::char_error_rate(text, c->truth);
  st.counters["cer"] = f.cer_command;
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
  std::printf("\n%-22s %-12s %12s %12s %8s %12s %12s\n", "crop", "profile", "program ms", "command ms", "ratio",
              "CER program", "CER command");
  for (const auto& c : crops()) {
    auto it = g_figures.find(c.name);
    if (it == g_figures.end()) continue;
    const Figures& f = it->second;
    auto cer = [](double v) { return v < 0 ? std::string("-") : std::to_string(v).substr(0, 5); };
    const std::string ratio = f.ms_program > 0 && f.ms_command > 0 ? std::to_string(f.ms_program / f.ms_command).substr(0, 5) : "-";
    std::printf("%-22s %-12s %12.1f %12.1f %8s %12s %12s\n", c.name.c_str(), c.locale.c_str(), f.ms_program,
                f.ms_command, ratio.c_str(), cer(f.cer_program).c_str(), cer(f.cer_command).c_str());
  }
  return 0;
}
