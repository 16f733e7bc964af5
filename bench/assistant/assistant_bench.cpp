// bench_assistant: run under an X server (DISPLAY) from the build directory.
#include "assistant/screen_capture.h"
#include "assistant/sidecar.h"
#include "commands/registry.h"
#include "fakes/command_harness.h"
#include "fakes/fake_llama_server/running.h"
#include "net/http.h"
#include "support/settings.h"
#include "../common/figures.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

using namespace tessaran;

namespace {

// Reference: XGetImage, a plain separable triangle filter in floating point
// (horizontal, then vertical), libjpeg-turbo at quality 60.
std::vector<float> weights_for(int in, int out, std::vector<int>& first, std::vector<int>& count) {
  double ratio = static_cast<double>(in) / out, support = std::max(ratio, 1.0);
  int taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  std::vector<float> w(static_cast<size_t>(out) * taps, 0.f);
  first.resize(out);
  count.resize(out);
  for (int o = 0; o < out; ++o) {
    double center = (o + 0.5) * ratio;
    int left = std::max(0, static_cast<int>(std::floor(center - support)));
    int right = std::min(in, static_cast<int>(std::ceil(center + support)));
    double sum = 0;
    for (int i = left; i < right; ++i) sum += std::max(0.0, 1 - std::abs((i + 0.5 - center) / support));
    for (int i = left; i < right; ++i)
      w[static_cast<size_t>(o) * taps + (i - left)] =
          static_cast<float>(std::max(0.0, 1 - std::abs((i + 0.5 - center) / support)) / sum);
    first[o] = left;
    count[o] = right - left;
  }
  return w;
}

std::string reference_capture() {
  Display* d = XOpenDisplay(nullptr);
  Screen* s = DefaultScreenOfDisplay(d);
  int W = WidthOfScreen(s), H = HeightOfScreen(s);
  XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, W, H, AllPlanes, ZPixmap);
  auto [w, h] = assistant::bounded_size(W, H, 1280);
  std::vector<int> hf, hc, vf, vc;
  auto hw = weights_for(W, w, hf, hc);
  auto vw = weights_for(H, h, vf, vc);
  int htaps = static_cast<int>(hw.size() / w), vtaps = static_cast<int>(vw.size() / h);
  std::vector<float> mid(static_cast<size_t>(w) * H * 3);
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(img->data) + static_cast<size_t>(y) * img->bytes_per_line;
    for (int x = 0; x < w; ++x) {
      float r = 0, g = 0, b = 0;
      for (int k = 0; k < hc[x]; ++k) {
        const uint8_t* p = row + (hf[x] + k) * 4;
        float wt = hw[static_cast<size_t>(x) * htaps + k];
        r += wt * p[2], g += wt * p[1], b += wt * p[0];
      }
      float* m = &mid[(static_cast<size_t>(y) * w + x) * 3];
      m[0] = r, m[1] = g, m[2] = b;
    }
  }
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) {
      float acc = 0;
      for (int k = 0; k < vc[y]; ++k)
        acc += vw[static_cast<size_t>(y) * vtaps + k] * mid[static_cast<size_t>(vf[y] + k) * w * 3 + x];
      out[static_cast<size_t>(y) * w * 3 + x] = static_cast<uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
    }
  XDestroyImage(img);
  XCloseDisplay(d);
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, out.data(), w, w * 3, h, TJPF_RGB, &buf, &size, TJSAMP_420, 60, 0);
  std::string jpeg(reinterpret_cast<char*>(buf), size);
  tjFree(buf);
  tjDestroy(tj);
  return jpeg;
}

void BM_CaptureScreen(benchmark::State& state) {
  for (auto _ : state) {
    auto r = assistant::capture_primary_screen();
    if (r.index() != 0) state.SkipWithError(std::get<1>(r).c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_ReferenceCapture(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(reference_capture());
}

// The fake server on a free port for the streaming pair; the benchmark is
// skipped when it does not come up.
struct Server {
  std::optional<process::Child> child;
  explicit Server(benchmark::State& state) {
    const uint16_t port = testing::free_port();
    settings::replace({{"sidecar_port", std::to_string(port)}});
    std::string error;
    child = testing::start_fake_server(port, error);
    if (!child) state.SkipWithError(error.c_str());
  }
  ~Server() {
    if (child) {
      child->terminate();
      child->wait();
    }
  }
};

class FirstDelta : public testing::FakeApp {
 public:
  std::promise<void> first;
  bool seen = false;
  void emit_json(std::string_view event, std::string) override {
    if (event == "gemma-stream-delta" && !seen) {
      seen = true;
      first.set_value();
    }
  }
};

const char* kStreamArgs = R"({"streamId":"b","path":"/v1/chat/completions","body":{"fake":"slow"}})";

// Time to the first streamed token: the command as the shell calls it (through
// the registry onto the blocking pool) against the same request made directly on
// the calling thread. The two alternate call by call; the figures are medians.
void BM_FirstTokenCommandVsDirect(benchmark::State& state) {
  Server server(state);
  if (!server.child) return;
  auto st = AppState::create_with(BackendConfig{}, AudioCache{});
  testing::call_command(testing::table_of<register_sidecar_commands>(), "gemma_sidecar_stream_request", kStreamArgs, st, std::make_shared<testing::FakeApp>());
  http::Request req;
  req.method = "POST";
  req.url = assistant::sidecar_base_url() + "/v1/chat/completions";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = R"({"fake":"slow","stream":true})";
  http::send(req);
  const auto command = [&] {
    auto app = std::make_shared<FirstDelta>();
    auto fut = app->first.get_future();
    auto done = std::make_shared<std::promise<void>>();
    auto t0 = std::chrono::steady_clock::now();
    invoke_handler(Invocation{"gemma_sidecar_stream_request", Payload::json(kStreamArgs), "main", st, app,
                              [done](Reply) { done->set_value(); }},
                   testing::table_of<register_sidecar_commands>());
    fut.wait();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    done->get_future().wait();
    return s;
  };
  const auto direct = [&] {
    double s = 0;
    bool seen = false;
    auto t0 = std::chrono::steady_clock::now();
    http::stream(req, [](const http::Response&) { return true; },
                 [&](std::string_view piece) {
                   if (!seen && piece.find("data:") != std::string_view::npos) {
                     seen = true;
                     s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                   }
                   return true;
                 });
    return s;
  };
  for (auto _ : state) {
    std::vector<double> ours, ref;
    for (int i = 0; i < 60; ++i) {
      if (i % 2) {
        ours.push_back(command());
        ref.push_back(direct());
      } else {
        ref.push_back(direct());
        ours.push_back(command());
      }
    }
    const double o = bench::median(ours), r = bench::median(ref);
    state.SetIterationTime(o);
    state.counters["command_us"] = o * 1e6;
    state.counters["direct_us"] = r * 1e6;
    state.counters["ratio"] = o / r;
    std::printf("first token: command %.0f us, direct %.0f us, %.2fx (goal at most 1.20x: %s); %s\n", o * 1e6,
                r * 1e6, o / r, o / r <= 1.2 ? "met" : "not met", bench::load_note().c_str());
    std::fflush(stdout);
  }
}

}  // namespace

BENCHMARK(BM_CaptureScreen)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReferenceCapture)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FirstTokenCommandVsDirect)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1);
BENCHMARK_MAIN();
