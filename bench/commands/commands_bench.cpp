// Byte-array arguments (pngBytes) of 10 million numbers: the direct scanner against the JSON
// library (a tree, and its event parser without one), and the cost of dispatching an empty
// main-thread command.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>

#include "commands/args.h"
#include "commands/dispatch.h"
#include "core/panic.h"

namespace {

// Built on the first call and shared by the benchmarks, which fetch it before their loops so that
// the building is not timed. The fixed seed gives each of them the same text.
const std::string& ten_million_bytes_json() {
  static const std::string text = [] {
    std::mt19937 rng(7);
    std::string s;
    // A number takes about 2.6 digits on average plus its comma, so the text comes to some 36
    // million characters and fits without growing.
    s.reserve(40'000'000);
    s += '[';
    for (int i = 0; i < 10'000'000; ++i) {
      if (i) s += ',';
      s += std::to_string(rng() % 256);
    }
    s += ']';
    return s;
  }();
  return text;
}

void BM_PngBytes_DirectScanner(benchmark::State& state) {
  const std::string& text = ten_million_bytes_json();
  for (auto _ : state) {
    auto out = lv::commands::decode_byte_array(text);
    if (!out) state.SkipWithError(out.error().c_str());
    else benchmark::DoNotOptimize(out->data());
  }
  // Counts characters of JSON read, not bytes decoded. BM_PngBytes_LibraryEventParser counts the
  // same way, so the two rates can be compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PngBytes_DirectScanner)->Unit(benchmark::kMillisecond);

// The whole argument path of a call: one scan of the argument object decodes the bytes.
void BM_PngBytes_WholeArgumentObject(benchmark::State& state) {
  const std::string body = "{\"pngBytes\":" + ten_million_bytes_json() + ",\"saveFile\":true}";
  for (auto _ : state) {
    // The payload is made anew on each pass, so the scan of the whole object is part of the time.
    auto payload = lv::commands::Payload::from_json(body);
    auto out = payload.take_bytes("pngBytes");
    if (!out || out->size() != 10'000'000) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PngBytes_WholeArgumentObject)->Unit(benchmark::kMillisecond);

void BM_PngBytes_GenericJsonTree(benchmark::State& state) {
  const std::string& text = ten_million_bytes_json();
  for (auto _ : state) {
    // The tree holds a JSON value for each of the ten million numbers before the next step turns
    // them into bytes.
    nlohmann::json tree = nlohmann::json::parse(text);
    auto out = tree.get<std::vector<std::uint8_t>>();
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PngBytes_GenericJsonTree)->Unit(benchmark::kMillisecond);

// The library at its fastest for this input: its event parser collecting the bytes, with no
// tree (range checks included).
struct ByteCollector : nlohmann::json_sax<nlohmann::json> {
  std::vector<std::uint8_t> out;
  // Handlers that refuse a value clear this and return false in one expression, and a false return
  // makes the library stop parsing.
  bool ok = true;
  bool null() override { return ok = false; }
  bool boolean(bool) override { return ok = false; }
  // The parser reports numbers without a minus sign through number_unsigned, so text input reaches
  // this one only with a sign: -1 is refused, while -0 is stored as 0.
  bool number_integer(number_integer_t v) override {
    if (v < 0 || v > 255) return ok = false;
    out.push_back(static_cast<std::uint8_t>(v));
    return true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > 255) return ok = false;
    out.push_back(static_cast<std::uint8_t>(v));
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return ok = false; }
  bool string(string_t&) override { return ok = false; }
  bool binary(binary_t&) override { return ok = false; }
  bool start_object(std::size_t) override { return ok = false; }
  bool key(string_t&) override { return ok = false; }
  bool end_object() override { return ok = false; }
  // An array that opens after the first byte ends the parse, as in [1,[2]]. ok stays true in that
  // case, so the caller has to check the result of sax_parse as well.
  bool start_array(std::size_t) override { return out.empty(); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return ok = false; }
};

void BM_PngBytes_LibraryEventParser(benchmark::State& state) {
  const std::string& text = ten_million_bytes_json();
  for (auto _ : state) {
    // Each pass needs a fresh collector: with bytes left in out, start_array would refuse the
    // input.
    ByteCollector c;
    // No number takes more than four characters with its comma, so a quarter of the length does
    // not overshoot the count by more than the 16 spare.
    c.out.reserve(text.size() / 4 + 16);
    if (!nlohmann::json::sax_parse(text, &c) || !c.ok) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(c.out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PngBytes_LibraryEventParser)->Unit(benchmark::kMillisecond);

void BM_DispatchEmptyMainThreadCommand(benchmark::State& state) {
  lv::set_main_thread();
  // The handler does nothing, which leaves the dispatching itself to be measured. The benchmark
  // library may call this function several times while it settles the number of passes, so the
  // binding can be repeated.
  lv::commands::bind("video_overlay_end_drag",
                     [](lv::commands::Call&) { return lv::commands::Answer::null(); });
  std::size_t answers = 0;
  lv::ipc::Responder respond = [&answers](lv::ipc::Response r) { answers += r.body.size(); };
  for (auto _ : state) {
    // dispatch takes the request by move, so a new one is built on each pass and its strings are
    // part of the figure.
    lv::ipc::Request req;
    req.command = "video_overlay_end_drag";
    req.caller_label = "vrov_overlay";
    req.body = "{}";
    lv::commands::dispatch(std::move(req), respond);
  }
  benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_DispatchEmptyMainThreadCommand);

}  // namespace

BENCHMARK_MAIN();
