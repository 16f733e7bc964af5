// CPU of the capture path per second of audio and per stream: 48 kHz microphone
// buffers of 10 ms through downmix, resampler, WAV files, mixing, levels and the
// recognition buffer; the system side from 48 kHz stereo packets. A tone, not
// silence; the stop's flush included, every captured frame is counted against the
// samples in the file (frames_lost: 0).
#include "audio/capture.h"
#include "audio/system_capture.h"
#include "fakes/fake_app.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace tessaran;
using namespace tessaran::audio;
namespace fs = std::filesystem;

// The process id in the name keeps simultaneous runs apart. Both benchmarks use this directory in
// turn, and each removes it at its end, so it is created again on demand.
fs::path bench_dir() {
  auto d = fs::temp_directory_path() / ("tessaran-bench-" + std::to_string(::getpid()));
  fs::create_directories(d);
  return d;
}

// The library may call this function several times while it settles on an iteration count. The
// pipeline, files and seconds counter are rebuilt on each call, so the frame accounting covers
// exactly one run.
void BM_CapturePath_Microphone48k(benchmark::State& state) {
  auto dir = bench_dir();
  auto app = std::make_shared<tessaran::testing::FakeApp>();
  MicPipeline p;
  p.app = app;
  p.files = std::make_shared<Locked<RecordingFiles>>();
  p.files->lock()->mic_writer = WavWriter::create(dir / "b_mic.wav").take();
  p.files->lock()->mix_writer = WavWriter::create(dir / "b_mix.wav").take();
  p.capture_system = true;
  p.system_buffer = make_sample_buffer();
  p.chunk_counter = std::make_shared<std::atomic<uint64_t>>(0);
  p.level_buffer = make_sample_buffer(kLevelWindow);
  p.asr_buffer = make_sample_buffer(kAsrReserve);
  p.paused = std::make_shared<Locked<bool>>();
  p.resampler = std::make_shared<Locked<std::unique_ptr<AudioResampler>>>();
  *p.resampler->lock() = AudioResampler::create(48000).take();
  p.channels = 1;
  // 480 frames are 10 ms at 48 kHz, so the 100 calls per iteration below make 48000 frames.
  std::vector<int16_t> buffer(480);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 48000));
  uint64_t seconds = 0;
  for (auto _ : state) {
    for (int b = 0; b < 100; ++b) on_mic_data_i16(p, buffer.data(), buffer.size());  // one second
    ++seconds;
    // Emptying the buffer once per second of audio stops it from growing with the iteration count.
    // The lock is released at the end of the iteration, before the next callbacks.
    auto lock = p.asr_buffer->lock();
    lock->clear();  // the recognition worker's share
  }
  // The stop: what the resampler still holds reaches the files too.
  process_mic_chunk(p, (*p.resampler->lock())->flush());
  // Samples are 16-bit mono, hence two bytes each. The count is only complete after the flush
  // above, which delivers the tail the resampler was holding.
  const uint64_t written = p.files->lock()->mic_writer->data_bytes() / 2;
  const uint64_t captured = seconds * 48000;
  state.counters["samples_per_s"] = double(written) / double(seconds);
  state.counters["frames_captured"] = double(captured);
  state.counters["samples_written"] = double(written);
  // Every captured frame's 16 kHz counterpart (and the filter's few ms) against the file.
  state.counters["frames_lost"] = double((*p.resampler->lock())->output_length(captured)) - double(written);
  state.counters["level_events_per_s"] = double(app->events().size()) / double(seconds);
  state.SetLabel("time per iteration = CPU per second of audio; 0.5% of a core = 5 ms");
  // The writers are finished before their directory is removed.
  p.files->lock()->mic_writer->finalize();
  p.files->lock()->mix_writer->finalize();
  fs::remove_all(dir);
}

// Takes the same steps as the system capture: packet bytes to interleaved floats, to mono, through
// the resampler, then to on_system_chunk. The resampler is local here, so the loop and the final
// flush must use the same one.
void BM_CapturePath_System48kStereo(benchmark::State& state) {
  auto dir = bench_dir();
  auto app = std::make_shared<tessaran::testing::FakeApp>();
  SystemCaptureContext ctx{app, std::make_shared<Locked<RecordingFiles>>(), make_sample_buffer(), nullptr,
                           std::make_shared<std::atomic<bool>>(false), nullptr};
  ctx.files->lock()->system_writer = WavWriter::create(dir / "b_sys.wav").take();
  auto resampler = AudioResampler::create(48000).take();
  LoopbackFormat format{48000, 2, 32, 8, SampleFormat::F32};
  LoopbackPacket packet;
  packet.frames = 480;
  packet.bytes.resize(480 * 8);
  // Index i / 2 gives both channels of a frame the same value. At 1000 Hz, 480 frames hold exactly
  // 10 periods, so the repeated packet joins up without a jump.
  for (size_t i = 0; i < 960; ++i) {
    float v = float(0.3 * std::sin(2 * M_PI * 1000 * double(i / 2) / 48000));
    std::memcpy(&packet.bytes[4 * i], &v, 4);
  }
  uint64_t seconds = 0;
  for (auto _ : state) {
    for (int b = 0; b < 100; ++b) {
      auto interleaved = convert_packet(format, packet);
      auto mono = system_downmix_to_mono(*interleaved, 2);
      auto chunk = resampler->process(mono);
      // The resampler can return nothing while it is still gathering input, and such a call has no
      // chunk to hand on.
      if (!chunk.empty()) on_system_chunk(ctx, chunk);
    }
    ++seconds;
  }
  on_system_chunk(ctx, resampler->flush());
  const uint64_t written = ctx.files->lock()->system_writer->data_bytes() / 2;
  const uint64_t captured = seconds * 48000;
  state.counters["samples_per_s"] = double(written) / double(seconds);
  state.counters["frames_captured"] = double(captured);
  state.counters["samples_written"] = double(written);
  // Compares the length the resampler states for all captured frames with what reached the file;
  // zero means nothing was dropped on the way.
  state.counters["frames_lost"] = double(resampler->output_length(captured)) - double(written);
  state.SetLabel("time per iteration = CPU per second of audio; 0.5% of a core = 5 ms");
  ctx.files->lock()->system_writer->finalize();
  fs::remove_all(dir);
}

}  // namespace

// CPU time is measured for the whole process, so work done on other threads would count as well.
BENCHMARK(BM_CapturePath_Microphone48k)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CapturePath_System48kStereo)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
