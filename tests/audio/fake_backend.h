// A scripted audio backend: devices, configurations, failures on demand, and
// streams whose callbacks the test drives.
#pragma once

#include "audio/backend.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

namespace tessaran::audio::testing {

// The callbacks of one built stream; dead once the stream is destroyed.
struct StreamTap {
  // Held for the whole of a data callback as well as for the flags, so destroying the stream waits
  // until a delivery in progress has returned. A data callback must therefore not play or destroy
  // its own stream on the same thread, since this mutex is not recursive.
  std::mutex mutex;
  DataCallback data;
  ErrorCallback error;
  bool playing = false;
  bool alive = true;
  StreamConfig config;

  // Returns false without calling the callback before play() has succeeded and after the stream is
  // gone, so a test can tell a refused delivery from one that was made.
  bool deliver(const void* bytes, size_t n) {
    std::lock_guard lock(mutex);
    if (!alive || !playing) return false;
    data(bytes, n);
    return true;
  }
  // The callback takes a size in bytes, so 400 floats arrive as 1600.
  bool deliver_f32(const std::vector<float>& s) { return deliver(s.data(), s.size() * 4); }
  bool deliver_i16(const std::vector<int16_t>& s) { return deliver(s.data(), s.size() * 2); }
};

// Each error strikes at its own step: config_error when the configuration is asked for,
// build_error when the stream is built, play_error when the built stream is played.
struct FakeDevice {
  std::string id;
  std::optional<std::string> name;
  StreamConfig config{16000, 1, SampleFormat::F32};
  std::optional<std::string> config_error, build_error, play_error;
};

class FakeStream : public InputStream {
 public:
  FakeStream(std::shared_ptr<StreamTap> tap, std::optional<std::string> play_error)
      : tap_(std::move(tap)), play_error_(std::move(play_error)) {}
  // The tap itself lives on through the backend's list; once this returns, deliver() can no longer
  // reach the callback.
  ~FakeStream() override {
    std::lock_guard lock(tap_->mutex);
    tap_->alive = false;
  }
  std::optional<std::string> play() override {
    // A failed play leaves `playing` false, so deliver() goes on refusing.
    if (play_error_) return play_error_;
    std::lock_guard lock(tap_->mutex);
    tap_->playing = true;
    return std::nullopt;
  }

 private:
  std::shared_ptr<StreamTap> tap_;
  std::optional<std::string> play_error_;
};

// Packets or failed reads, in order; an empty script yields nothing.
class ScriptedLoopback : public LoopbackSource {
 public:
  struct Step {
    bool fail = false;
    LoopbackPacket packet;
  };
  ScriptedLoopback(LoopbackFormat format, std::deque<Step> steps, std::shared_ptr<std::atomic<int>> open = nullptr)
      : format_(format), steps_(std::move(steps)), open_(std::move(open)) {
    // The shared counter holds the number of live sources: up here, down in the destructor.
    if (open_) ++*open_;
    left->store(steps_.size());
  }
  ~ScriptedLoopback() override {
    if (open_) --*open_;
  }
  Outcome<LoopbackFormat> mix_format() override { return format_; }
  std::optional<std::string> initialize(const LoopbackFormat&) override { return std::nullopt; }
  std::optional<std::string> start() override { return std::nullopt; }
  std::optional<size_t> next_packet_frames() override {
    std::lock_guard lock(mutex_);
    if (steps_.empty()) return size_t(0);
    // Zero means nothing is waiting, so a failed read or a packet of 0 frames counts as at least 1
    // to remain visible to the reader.
    return steps_.front().fail ? size_t(1) : std::max<size_t>(1, steps_.front().packet.frames);
  }
  bool get_buffer(LoopbackPacket& out) override {
    std::lock_guard lock(mutex_);
    if (steps_.empty()) return false;
    Step s = std::move(steps_.front());
    // A failing step is used up like a packet, so the next call moves on to the step after it.
    steps_.pop_front();
    left->store(steps_.size());
    if (s.fail) return false;
    out = std::move(s.packet);
    return true;
  }
  void stop() override {}
  // A notifying script calls `ready` at once whenever enough frames, or a failed
  // read, are waiting.
  bool notify_when_pending(size_t frames, std::function<void()> ready) override {
    if (!notifies) return false;
    // Packets of 160 and 320 frames add up to 480, which is enough for a request of 480 but not of
    // 481.
    size_t pending = 0;
    bool failure = false;
    {
      std::lock_guard lock(mutex_);
      for (auto& step : steps_) {
        failure = failure || step.fail;
        pending += step.packet.frames;
      }
    }
    // Called after the lock is released, so `ready` may itself read packets from this source.
    if (failure || pending >= frames) ready();
    return true;
  }
  bool notifies = false;
  // Steps not yet read; outlives the source.
  std::shared_ptr<std::atomic<size_t>> left = std::make_shared<std::atomic<size_t>>(0);

 private:
  LoopbackFormat format_;
  std::mutex mutex_;
  std::deque<Step> steps_;
  std::shared_ptr<std::atomic<int>> open_;
};

class FakeBackend : public AudioBackend {
 public:
  std::mutex mutex;
  std::vector<FakeDevice> devices;
  std::optional<size_t> default_index = 0;
  std::optional<std::string> enumerate_error;
  std::vector<std::shared_ptr<StreamTap>> taps;
  std::function<std::unique_ptr<LoopbackSource>(LoopbackError&)> loopback;

  Outcome<std::vector<InputDevice>> input_devices() override {
    std::lock_guard lock(mutex);
    if (enumerate_error) return Outcome<std::vector<InputDevice>>::failure(*enumerate_error);
    std::vector<InputDevice> out;
    for (auto& d : devices) out.push_back({d.id, d.name});
    return out;
  }
  Outcome<std::optional<InputDevice>> default_input_device() override {
    std::lock_guard lock(mutex);
    // No default, or an index past the end of the list, is a success holding no device, unlike
    // enumerate_error, which is a failure.
    if (!default_index || *default_index >= devices.size()) return Outcome<std::optional<InputDevice>>(std::nullopt);
    return Outcome<std::optional<InputDevice>>(InputDevice{devices[*default_index].id, devices[*default_index].name});
  }
  Outcome<StreamConfig> default_input_config(const InputDevice& dev) override {
    std::lock_guard lock(mutex);
    auto* d = find(dev.id);
    if (!d) return Outcome<StreamConfig>::failure("gone");
    if (d->config_error) return Outcome<StreamConfig>::failure(*d->config_error);
    return d->config;
  }
  Outcome<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& dev, const StreamConfig& config,
                                                           DataCallback data, ErrorCallback error) override {
    std::lock_guard lock(mutex);
    auto* d = find(dev.id);
    // An id that is not in the list still gets a stream, one without a play error.
    if (d && d->build_error) return Outcome<std::unique_ptr<InputStream>>::failure(*d->build_error);
    auto tap = std::make_shared<StreamTap>();
    tap->data = std::move(data);
    tap->error = std::move(error);
    tap->config = config;
    // Listed before play() is called, so last_tap() finds the stream even if playing it fails.
    taps.push_back(tap);
    return Outcome<std::unique_ptr<InputStream>>(
        std::make_unique<FakeStream>(tap, d ? d->play_error : std::nullopt));
  }
  std::unique_ptr<LoopbackSource> open_loopback(LoopbackError& error) override {
    if (loopback) return loopback(error);
    error = {LoopbackStage::DefaultDevice, "no sink"};
    return nullptr;
  }

  std::shared_ptr<StreamTap> last_tap() {
    std::lock_guard lock(mutex);
    return taps.empty() ? nullptr : taps.back();
  }

 private:
  // Takes no lock: callers already hold `mutex`, and the pointer is good only while `devices` is
  // unchanged.
  FakeDevice* find(const std::string& id) {
    for (auto& d : devices)
      if (d.id == id) return &d;
    return nullptr;
  }
};

}  // namespace tessaran::audio::testing
