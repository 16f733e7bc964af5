// bench_assistant: run under an X server (DISPLAY) from the build directory.
// - capture_primary_screen against a strong pipeline (the shared-memory fetch, a
//   fixed-point triangle filter, libjpeg-turbo with kept buffers), alternated;
// - the first streamed token through the command against a direct request.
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
#include <X11/extensions/XShm.h>
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <future>
#include <thread>
#include <vector>

using namespace tessaran;

namespace {

// What the screen shows while it is captured: a full-screen window with a
// desktop-like picture (gradients, text-like strokes, a photo-like noisy area),
// so that the scaler and the encoder see real detail.
class Scene {
 public:
  // When no display can be opened, d_ stays null, shown() reports false and the destructor does
  // nothing, so the benchmark can still decide to skip.
  Scene() {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    Screen* s = DefaultScreenOfDisplay(d_);
    const int w = WidthOfScreen(s), h = HeightOfScreen(s);
    XSetWindowAttributes a{};
    // Keeps a window manager from intercepting the map request. The window therefore appears at
    // once, undecorated and at 0,0, and the XPutImage below lands on a mapped window.
    a.override_redirect = True;
    a.background_pixel = BlackPixelOfScreen(s);
    win_ = XCreateWindow(d_, RootWindowOfScreen(s), 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d_, win_);
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    // A fixed seed gives the same noise on every run, so the encoder's work stays comparable
    // between runs.
    std::minstd_rand rnd(3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t r = x * 255 / w, g = y * 255 / h, b = 128;
        // Noise covers the bottom right quarter only. The mask wraps instead of saturating: r =
        // 250 plus 50 is 300, which becomes 44, and that adds hard edges.
        if (x > w / 2 && y > h / 2) r = (r + rnd() % 96) & 255, g = (g + rnd() % 96) & 255, b = rnd() % 256;
        if ((y % 24) < 14 && x % 9 < 6 && ((x / 9 + y / 24) % 7) != 0 && x < w / 2) r = g = b = 20;
        px[static_cast<size_t>(y) * w + x] = (r << 16) | (g << 8) | b;
      }
    XImage* img = XCreateImage(d_, DefaultVisualOfScreen(s), DefaultDepthOfScreen(s), ZPixmap, 0,
                               reinterpret_cast<char*>(px.data()), w, h, 32, 0);
    GC gc = XCreateGC(d_, win_, 0, nullptr);
    XPutImage(d_, win_, gc, img, 0, 0, 0, 0, w, h);
    XFreeGC(d_, gc);
    // The pixels belong to the vector px, and XDestroyImage would free whatever data points to, so
    // the pointer is cleared first.
    img->data = nullptr;
    XDestroyImage(img);
    // The capturing code reads the screen over other connections. Waiting here until the server
    // has handled the requests ensures the picture is on screen before the first capture.
    XSync(d_, False);
  }
  ~Scene() {
    if (!d_) return;
    XDestroyWindow(d_, win_);
    XCloseDisplay(d_);
  }
  bool shown() const { return d_ != nullptr; }

 private:
  Display* d_ = nullptr;
  Window win_ = 0;
};

// Reference: one connection and one shared-memory picture for every capture
// (XShmGetImage), a separable triangle filter of the same support in 14-bit
// fixed point (vertical, then horizontal, loops the compiler vectorises) into
// buffers kept between captures, and libjpeg-turbo (TJ2 API) at quality 60 and
// 4:2:0 from the server's 4-byte pixels, with one kept handle.
class ReferencePipeline {
 public:
  // Without a display or the shared-memory extension, img_ stays null and ready() is false. The
  // destructor tests each resource separately, so it also copes with that early return.
  ReferencePipeline() {
    d_ = XOpenDisplay(nullptr);
    if (!d_ || !XShmQueryExtension(d_)) return;
    Screen* s = DefaultScreenOfDisplay(d_);
    img_ = XShmCreateImage(d_, DefaultVisualOfScreen(s), DefaultDepthOfScreen(s), ZPixmap, nullptr, &shm_,
                           WidthOfScreen(s), HeightOfScreen(s));
    // The image is created without pixel memory first, because the segment's size depends on the
    // row stride that Xlib chose for it.
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img_->bytes_per_line) * img_->height, IPC_CREAT | 0600);
    shm_.shmaddr = img_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(d_, &shm_);
    // The server has to be attached before the segment is marked for removal. Once both sides are
    // attached, the mark makes the kernel free it after the last detach, even if the process dies
    // early.
    XSync(d_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    const auto [w, h] = assistant::bounded_size(img_->width, img_->height, assistant::kMaxCaptureSide);
    w_ = w, h_ = h;
    horizontal_ = filter(img_->width, w);
    vertical_ = filter(img_->height, h);
    // The vertical pass runs first, at full source width, so both row buffers hold one source row
    // of four channels rather than one output row.
    acc_.resize(static_cast<size_t>(img_->width) * 4);
    mid_.resize(static_cast<size_t>(img_->width) * 4);
    out_.resize(static_cast<size_t>(w) * h * 4);
    tj_ = tjInitCompress();
    // This is the worst-case size for these dimensions and subsampling, which is what allows
    // capture() to forbid reallocation.
    jpeg_size_ = tjBufSize(w, h, TJSAMP_420);
    jpeg_ = tjAlloc(static_cast<int>(jpeg_size_));
  }
  ~ReferencePipeline() {
    if (tj_) tjDestroy(tj_);
    if (jpeg_) tjFree(jpeg_);
    if (img_) {
      XShmDetach(d_, &shm_);
      shmdt(shm_.shmaddr);
      // The pixels lived in the segment that was just detached, so the image must not keep a
      // pointer to them when it is destroyed.
      img_->data = nullptr;
      XDestroyImage(img_);
    }
    if (d_) XCloseDisplay(d_);
  }
  bool ready() const { return img_ != nullptr; }

  // The JPEG's size in bytes, 0 on failure. With `program_scaler` the pixels
  // are scaled by the program's own scaler instead, to show what the rest of
  // the program's capture costs.
  size_t capture(bool program_scaler = false) {
    if (!XShmGetImage(d_, DefaultRootWindow(d_), img_, 0, 0, AllPlanes)) return 0;
    const uint8_t* pixels = out_.data();
    if (program_scaler) {
      assistant::resize_triangle_as_source(
          assistant::PixelView{reinterpret_cast<const uint8_t*>(img_->data), img_->width, img_->height,
                               static_cast<size_t>(img_->bytes_per_line), 4, 2, 1, 0},
          w_, h_, scaled_);
      pixels = scaled_.pixels.data();
    } else {
      scale();
    }
    // The call takes the buffer's capacity in size and returns the JPEG's length there. Working on
    // a copy keeps jpeg_size_ as the capacity for the next capture.
    unsigned long size = jpeg_size_;
    if (tjCompress2(tj_, pixels, w_, w_ * 4, h_, TJPF_BGRX, &jpeg_, &size, TJSAMP_420, assistant::kJpegQuality,
                    TJFLAG_NOREALLOC) != 0)
      return 0;
    return size;
  }

 private:
  struct Filter {
    std::vector<int> first, count;
    std::vector<int32_t> weights;  // `taps` per output index
    int taps = 0;
  };

  // Builds, for every output index, the first source index, the number of taps and weights scaled
  // to 1 << 14. For 2560 to 1280 the ratio and support are 2 and taps is 5. Output 1 has its
  // center at 3 and reads sources 1 to 4 with weights 2048, 6144, 6144 and 2048, which add up to
  // 16384.
  static Filter filter(int in, int out) {
    Filter f;
    // When enlarging, the ratio drops below 1. Holding the support at one source pixel keeps the
    // triangle wide enough to reach a neighbouring pixel center.
    const double ratio = static_cast<double>(in) / out, support = std::max(ratio, 1.0);
    f.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
    f.first.resize(out);
    f.count.resize(out);
    f.weights.assign(static_cast<size_t>(out) * f.taps, 0);
    for (int o = 0; o < out; ++o) {
      const double center = (o + 0.5) * ratio;
      // The window is cut at the picture's edges. Output 0 of the 2560 to 1280 case has its center
      // at 1 and would start at -1, so it keeps only sources 0 to 2.
      const int left = std::max(0, static_cast<int>(std::floor(center - support)));
      const int right = std::min(in, static_cast<int>(std::ceil(center + support)));
      const int n = std::min(right - left, f.taps);
      double sum = 0;
      // Dividing by the sum of the weights actually kept stops cut windows from darkening the
      // border. Output 0 sums 0.75, 0.75 and 0.25 to 1.75, giving 7022, 7022 and 2341; rounding
      // leaves that total one above 16384.
      for (int k = 0; k < n; ++k) sum += std::max(0.0, 1 - std::abs((left + k + 0.5 - center) / support));
      for (int k = 0; k < n; ++k)
        f.weights[static_cast<size_t>(o) * f.taps + k] = static_cast<int32_t>(
            std::lround(std::max(0.0, 1 - std::abs((left + k + 0.5 - center) / support)) / sum * (1 << 14)));
      f.first[o] = left;
      f.count[o] = n;
    }
    return f;
  }

  // Each output row is finished before the next: weighted source rows are summed into acc_,
  // rounded to bytes in mid_, then filtered horizontally into out_. A sum peaks near 255 * 16384,
  // about 4.2 million, so 32 bits are ample.
  void scale() {
    const int in_w = img_->width, n = in_w * 4;
    for (int y = 0; y < h_; ++y) {
      std::fill(acc_.begin(), acc_.end(), 0);
      for (int k = 0; k < vertical_.count[y]; ++k) {
        const int32_t w = vertical_.weights[static_cast<size_t>(y) * vertical_.taps + k];
        const auto* row =
            reinterpret_cast<const uint8_t*>(img_->data) + static_cast<size_t>(vertical_.first[y] + k) * img_->bytes_per_line;
        int32_t* acc = acc_.data();
        for (int i = 0; i < n; ++i) acc[i] += w * row[i];
      }
      // Adding half of 1 << 14 rounds to nearest instead of down. The clamp covers weights that do
      // not total exactly 16384 after rounding.
      for (int i = 0; i < n; ++i) mid_[i] = static_cast<uint8_t>(std::clamp((acc_[i] + (1 << 13)) >> 14, 0, 255));
      uint8_t* out = &out_[static_cast<size_t>(y) * w_ * 4];
      for (int x = 0; x < w_; ++x) {
        const int32_t* w = &horizontal_.weights[static_cast<size_t>(x) * horizontal_.taps];
        const uint8_t* p = &mid_[static_cast<size_t>(horizontal_.first[x]) * 4];
        // All four bytes of a pixel are filtered alike. The fourth is padding, which the encoder
        // ignores under TJPF_BGRX.
        int32_t c[4] = {0, 0, 0, 0};
        for (int k = 0; k < horizontal_.count[x]; ++k)
          for (int j = 0; j < 4; ++j) c[j] += w[k] * p[k * 4 + j];
        for (int j = 0; j < 4; ++j) out[x * 4 + j] = static_cast<uint8_t>(std::clamp((c[j] + (1 << 13)) >> 14, 0, 255));
      }
    }
  }

  Display* d_ = nullptr;
  XImage* img_ = nullptr;
  XShmSegmentInfo shm_{};
  int w_ = 0, h_ = 0;
  Filter horizontal_, vertical_;
  std::vector<int32_t> acc_;
  std::vector<uint8_t> mid_, out_;
  assistant::Picture scaled_;
  tjhandle tj_ = nullptr;
  unsigned char* jpeg_ = nullptr;
  unsigned long jpeg_size_ = 0;
};

// capture_primary_screen against the reference pipeline, in alternated turns
// (the program first in every other round); medians of the turns.
void BM_CaptureVsReference(benchmark::State& state) {
  Scene scene;
  ReferencePipeline reference;
  if (!scene.shown() || !reference.ready()) return state.SkipWithError("no X display with shared memory");
  bool ok = true;
  const std::function<void()> program = [&] {
    auto r = assistant::capture_primary_screen();
    // The screen must be one whose capture comes out 1280 wide; any other width is reported as a
    // failed capture after the loop.
    ok = ok && r.ok() && r.value().width == 1280;
  };
  // The capture stands to the left of && so that it still runs, and is still timed, after an
  // earlier failure.
  const std::function<void()> strong = [&] { ok = reference.capture() > 0 && ok; };
  const std::function<void()> same_scaler = [&] { ok = reference.capture(true) > 0 && ok; };
  using Clock = std::chrono::steady_clock;
  const auto turn = [](const std::function<void()>& f, int calls) {
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) f();
    return std::chrono::duration<double>(Clock::now() - t0).count() / calls;
  };
  for (auto _ : state) {
    program();  // all warm
    strong();
    same_scaler();
    std::vector<double> ours, ref, rest;
    for (int round = 0; round < 21; ++round) {
      const std::function<void()>* order[] = {&program, &strong, &same_scaler};
      std::vector<double>* into[] = {&ours, &ref, &rest};
      for (int k = 0; k < 3; ++k) {
        // The starting position rotates: round 0 runs program, strong, same_scaler and round 1
        // runs strong, same_scaler, program. Over 21 rounds each one goes first 7 times, which
        // spreads drift in machine load evenly.
        const int which = (round + k) % 3;
        into[which]->push_back(turn(*order[which], 5));
      }
    }
    const double o = bench::median(ours), r = bench::median(ref), p = bench::median(rest);
    // Only the program's median becomes the benchmark's reported time; the other two pipelines
    // appear in the counters and the printed lines.
    state.SetIterationTime(o);
    state.counters["program_ms"] = o * 1e3;
    state.counters["reference_ms"] = r * 1e3;
    state.counters["ratio"] = o / r;
    std::printf("capture_primary_screen %.2f ms, reference (XShm, fixed-point triangle, TJ2) %.2f ms, %.2fx (goal at "
                "most 1.00x: %s); %s\n",
                o * 1e3, r * 1e3, o / r, o / r <= 1.0 ? "met" : "not met", bench::load_note().c_str());
    std::printf("  the reference with the program's scaler %.2f ms: capture_primary_screen / that = %.2fx\n", p * 1e3,
                o / p);
    std::fflush(stdout);
  }
  if (!ok) state.SkipWithError("a capture failed");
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
  // Waiting after the terminate request reaps the process, so no server outlives the benchmark.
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
    // A stream emits many deltas, but a promise can be fulfilled only once and a second set_value
    // would throw. The flag lets just the first one through.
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
  // One untimed command here and one untimed direct request below keep first-use costs out of both
  // sides of the comparison.
  testing::call_command(testing::table_of<register_sidecar_commands>(), "gemma_sidecar_stream_request", kStreamArgs, st, std::make_shared<testing::FakeApp>());
  http::Request req;
  req.method = "POST";
  req.url = assistant::sidecar_base_url() + "/v1/chat/completions";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = R"({"fake":"slow","stream":true})";
  http::send(req);
  // Each call needs a new app and new promises, since these are single use. Returns the seconds
  // from invoking the handler to the first delta event.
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
    // The time is already taken, so the rest of the stream is not in the figure. Waiting for the
    // reply keeps this stream from overlapping the next measurement.
    done->get_future().wait();
    return s;
  };
  const auto direct = [&] {
    double s = 0;
    bool seen = false;
    auto t0 = std::chrono::steady_clock::now();
    http::stream(req, [](const http::Response&) { return true; },
                 [&](std::string_view piece) {
                   // Only the first piece containing an event-stream data field stops the clock.
                   // The value is returned once http::stream has finished, matching the command
                   // side, which also waits for its end.
                   if (!seen && piece.find("data:") != std::string_view::npos) {
                     seen = true;
                     s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                   }
                   return true;
                 });
    return s;
  };
  for (auto _ : state) {
    const auto [o, r] = bench::alternated(60, command, direct);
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

// One iteration is enough because the function repeats and takes medians itself; manual time makes
// the library report the value given to SetIterationTime.
BENCHMARK(BM_CaptureVsReference)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FirstTokenCommandVsDirect)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1);
BENCHMARK_MAIN();
