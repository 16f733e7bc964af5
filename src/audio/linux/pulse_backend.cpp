// PulseAudio backend: one threaded main loop per connection, one connection for the
// record streams that are open together; record streams with a fragment of
// kRecordFragmentUs, so that callbacks arrive at that period. The system mix is
// queued by packet and its reader woken once it has enough to convert. Every wait
// on the server is bounded: a server that stops answering fails the call.
#include "audio/backend.h"

#include "audio/capture.h"
#include "support/log.h"

#include <pulse/pulseaudio.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace tessaran::audio {

namespace {

// How long the server may take to connect, and to answer any request after that.
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kReplyLimit = std::chrono::seconds(5);

// Also reported when connecting times out, so kConnectTimeout and kReplyLimit need equal values
// for the seconds named here to be right in both cases.
const std::string& stalled_text() {
  static const std::string text =
      fmt::format("the sound server did not answer within {} s", std::chrono::seconds(kReplyLimit).count());
  return text;
}

// Owns the loop thread and the context that runs on it. Once the thread runs, other threads touch
// the context and its streams with the loop's lock held; callbacks already run under that lock. A
// waiting caller sleeps inside the wait functions, which release the lock meanwhile, and callbacks
// signal the loop so that it looks at its condition again.
class Connection {
 public:
  static std::unique_ptr<Connection> open(std::string& error) {
    std::unique_ptr<Connection> c(new Connection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) {
      error = "cannot create the main loop";
      return nullptr;
    }
    c->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Tessaran Desktop");
    if (!c->ctx_) {
      error = "cannot create the context";
      return nullptr;
    }
    // Installed before connecting so that no state change is missed. The raw pointer stays valid
    // because the object is on the heap and returning the unique_ptr does not move it.
    pa_context_set_state_callback(c->ctx_, &Connection::on_state, c.get());
    // With NOAUTOSPAWN a missing server is an error here; the client library does not launch one.
    if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error = pa_strerror(pa_context_errno(c->ctx_));
      return nullptr;
    }
    if (pa_threaded_mainloop_start(c->loop_) < 0) {
      error = "cannot start the main loop";
      return nullptr;
    }
    c->started_ = true;
    // The loop thread is running from here on, so the context may no longer be touched without the
    // lock.
    c->lock();
    pa_context_state_t st = PA_CONTEXT_UNCONNECTED;
    c->wait_until(kConnectTimeout, [&] {
      st = pa_context_get_state(c->ctx_);
      return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    });
    bool ready = st == PA_CONTEXT_READY;
    // A state that is still good means the wait ended before the connection was made, and the
    // context has no error to report for that. A failed or terminated context has its own error
    // code.
    if (!ready) error = PA_CONTEXT_IS_GOOD(st) ? stalled_text() : pa_strerror(pa_context_errno(c->ctx_));
    // Released before returning: on failure the connection is destroyed on the way out, and
    // stopping the loop while holding its lock would deadlock.
    c->unlock();
    return ready ? std::move(c) : nullptr;
  }

  ~Connection() {
    // The thread is stopped first, so the context can then be taken down without the lock and
    // without a callback running beside it. The null checks cover an open() that gave up halfway.
    if (started_) pa_threaded_mainloop_stop(loop_);
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* ctx() const { return ctx_; }
  void lock() { pa_threaded_mainloop_lock(loop_); }
  void unlock() { pa_threaded_mainloop_unlock(loop_); }
  // The context knows nothing of a limit kept on this side, so a stall takes precedence over its
  // error code. Call with the lock held, before another request can change that code.
  std::string last_error() { return stalled_ ? stalled_text() : pa_strerror(pa_context_errno(ctx_)); }
  // Connected, and no request has gone unanswered.
  bool ready() {
    lock();
    bool r = !stalled_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY;
    unlock();
    return r;
  }

  // Waits (lock held) for `done`, at most kReplyLimit. A server that lets the limit
  // pass has stalled: this wait and every later one on the connection fail at once.
  bool wait_for(const std::function<bool()>& done) {
    if (stalled_) return false;
    if (!wait_until(kReplyLimit, done)) {
      // The flag is never cleared: ready() reports false from now on, and stream_connection()
      // opens a new connection for the next stream.
      stalled_ = true;
      TLOG_WARN(kCaptureTarget, "PulseAudio: {}", stalled_text());
    }
    return !stalled_;
  }

  // Waits (lock held) for an operation to finish; one that does not is cancelled.
  bool wait(pa_operation* op) {
    // A null operation means the request could not even be issued; the reason is in the context's
    // error code.
    if (!op) return false;
    bool done = wait_for([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // Without the cancel, a late answer would still run the callback, whose user data may be a
    // Query on the stack of a caller that has already returned.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

 private:
  Connection() = default;
  static void on_state(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Connection*>(self)->loop_, 0);
  }
  // The end of a bounded wait: marks it passed and wakes the waiter.
  struct Limit {
    pa_threaded_mainloop* loop;
    bool passed = false;
  };
  static void on_limit(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* limit) {
    auto* l = static_cast<Limit*>(limit);
    l->passed = true;
    pa_threaded_mainloop_signal(l->loop, 0);
  }

  // Waits (lock held) for `done`; false once `limit` has passed without it.
  bool wait_until(std::chrono::microseconds limit, const std::function<bool()>& done) {
    if (done()) return true;
    Limit l{loop_};
    // The timer takes an absolute time on the library's monotonic clock in microseconds: a limit
    // of 5 s is now + 5,000,000. It fires on the loop thread.
    pa_time_event* timer = pa_context_rttime_new(ctx_, pa_rtclock_now() + pa_usec_t(limit.count()), &on_limit, &l);
    if (!timer) return false;
    // Any signal on this loop ends a sleep, including one meant for another request, so the
    // condition is tested again each time. It is tested before the limit, so an answer that
    // arrives together with the timeout still counts.
    bool ok;
    while (!(ok = done()) && !l.passed) pa_threaded_mainloop_wait(loop_);
    // Freed before l goes out of scope, since the timer holds a pointer to it.
    pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    return ok;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool started_ = false;
  bool stalled_ = false;  // guarded by the loop's lock
};

struct SourceRecord {
  std::string name;
  std::optional<std::string> description;
  pa_sample_spec spec{};
  bool monitor = false;
};

// Collects the answers to one or more requests. It lives on the asking thread's stack and is
// filled by callbacks on the loop thread while that thread waits in ask(). An optional left empty
// means the server named no such device.
struct Query {
  Connection* conn;
  std::vector<SourceRecord> sources;
  std::optional<std::string> default_source, default_sink, monitor_of_default_sink;
  pa_sample_spec sink_spec{};
  bool done = false;
};

SourceRecord record_of(const pa_source_info* i) {
  SourceRecord r;
  // The info struct and its strings are valid only during the callback, hence the copies.
  r.name = i->name ? i->name : "";
  if (i->description) r.description = i->description;
  r.spec = i->sample_spec;
  r.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
  return r;
}

// Runs once per source with eol 0, then once more with a nonzero eol and no source, at the end of
// the list or on an error. The signal only wakes the waiter; the operation's state decides whether
// the list is complete.
void on_source(pa_context*, const pa_source_info* i, int eol, void* ud) {
  auto* q = static_cast<Query*>(ud);
  if (eol == 0 && i) q->sources.push_back(record_of(i));
  pa_threaded_mainloop_signal(q->conn->loop(), 0);
}

void on_server(pa_context*, const pa_server_info* i, void* ud) {
  auto* q = static_cast<Query*>(ud);
  if (i && i->default_source_name) q->default_source = i->default_source_name;
  if (i && i->default_sink_name) q->default_sink = i->default_sink_name;
  pa_threaded_mainloop_signal(q->conn->loop(), 0);
}

void on_sink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
  auto* q = static_cast<Query*>(ud);
  // An error reply arrives with a negative eol and no sink, which leaves the query's fields as
  // they were.
  if (eol == 0 && i) {
    if (i->monitor_source_name) q->monitor_of_default_sink = i->monitor_source_name;
    q->sink_spec = i->sample_spec;
  }
  pa_threaded_mainloop_signal(q->conn->loop(), 0);
}

// Sends a request and waits for its answer (which its callback stores): nothing,
// or the connection's error text.
std::optional<std::string> ask(Connection& c, const std::function<pa_operation*()>& request) {
  // The lock is held from the request until the wait releases it, so the callback cannot run
  // before the caller is ready for it.
  c.lock();
  const bool answered = c.wait(request());
  std::optional<std::string> error;
  if (!answered) error = c.last_error();
  c.unlock();
  return error;
}

Outcome<std::vector<SourceRecord>> all_sources(Connection& c) {
  Query q{&c};
  if (auto e = ask(c, [&] { return pa_context_get_source_info_list(c.ctx(), &on_source, &q); }))
    return Outcome<std::vector<SourceRecord>>::failure(*e);
  return q.sources;
}

Outcome<Query> server_info(Connection& c) {
  Query q{&c};
  if (auto e = ask(c, [&] { return pa_context_get_server_info(c.ctx(), &on_server, &q); }))
    return Outcome<Query>::failure(*e);
  return q;
}

// The server converts on the way; 24- and 32-bit integer sources are read as float.
std::optional<SampleFormat> mic_format_of(pa_sample_format_t f) {
  switch (f) {
    // 16-bit samples of either byte order and the two 8-bit companded formats are all read as I16.
    // pa_format_of() then asks for little-endian, so a big-endian source is swapped by the server.
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW: return SampleFormat::I16;
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::F32;
    default: return std::nullopt;
  }
}

// Gives the little-endian layout to request for a sample format. Callers turn an empty result into
// an error before any stream is created.
std::optional<pa_sample_format_t> pa_format_of(SampleFormat f) {
  switch (f) {
    case SampleFormat::I16: return PA_SAMPLE_S16LE;
    case SampleFormat::I24: return PA_SAMPLE_S24LE;
    case SampleFormat::I32: return PA_SAMPLE_S32LE;
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32LE;
    default: return std::nullopt;
  }
}

// A record stream on one source; callbacks run on the connection's loop thread.
class RecordStream {
 public:
  using OnData = std::function<void(const void*, size_t)>;
  using OnError = std::function<void(const std::string&)>;

  ~RecordStream() { close(); }

  std::optional<std::string> connect(Connection& c, const std::string& source, const pa_sample_spec& spec,
                                     const char* stream_name, OnData on_data, OnError on_error) {
    conn_ = &c;
    on_data_ = std::move(on_data);
    on_error_ = std::move(on_error);
    c.lock();
    stream_ = pa_stream_new(c.ctx(), stream_name, &spec, nullptr);
    if (!stream_) {
      auto e = c.last_error();
      c.unlock();
      return e;
    }
    // Both callbacks keep a pointer to this object, so it must stay at its address until close().
    pa_stream_set_state_callback(stream_, &RecordStream::on_state, this);
    pa_stream_set_read_callback(stream_, &RecordStream::on_read, this);
    pa_buffer_attr attr;
    // The value -1 leaves a field to the server; tlength, prebuf and minreq matter to playback
    // only.
    attr.maxlength = uint32_t(-1);
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    // The byte count follows the requested format: 48 kHz stereo float has 8-byte frames, so 10 ms
    // would be 480 frames or 3840 bytes.
    attr.fragsize = uint32_t(pa_usec_to_bytes(kRecordFragmentUs, &spec));
    // The stream starts corked, so no samples arrive until uncork(); opening a stream and starting
    // it are separate steps. ADJUST_LATENCY lets the server tune the source's latency to the
    // fragment size.
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      auto e = c.last_error();
      c.unlock();
      return e;
    }
    pa_stream_state_t st = PA_STREAM_CREATING;
    // The condition stores the state it saw, so st still reads CREATING after a timeout or on a
    // connection that had already stalled. The check for READY below therefore covers these cases
    // as well as a refused stream. On failure stream_ stays set and is released by close().
    c.wait_for([&] { return (st = pa_stream_get_state(stream_)) != PA_STREAM_CREATING; });
    std::optional<std::string> err;
    if (st != PA_STREAM_READY) err = c.last_error();
    c.unlock();
    return err;
  }

  std::optional<std::string> uncork() {
    conn_->lock();
    auto* op = pa_stream_cork(stream_, 0, &RecordStream::on_success, this);
    if (!op) {
      auto e = conn_->last_error();
      conn_->unlock();
      return e;
    }
    // The wait shows that the operation is over, not that it succeeded, so the stream's state is
    // checked as well.
    std::optional<std::string> err;
    if (!conn_->wait(op)) err = conn_->last_error();
    else if (pa_stream_get_state(stream_) != PA_STREAM_READY) err = "stream is not ready";
    conn_->unlock();
    return err;
  }

  void close() {
    if (!stream_) return;
    conn_->lock();
    // The callbacks are removed under the lock before disconnecting, so once close() returns
    // neither handler can run and what they captured may be freed. Do not call close() from a
    // handler: handlers run on the loop thread, which may not take this lock.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    // Makes a second close() return at once, without touching conn_, which the owner may have
    // released by then.
    stream_ = nullptr;
    conn_->unlock();
  }

 private:
  static void on_state(pa_stream* s, void* self) {
    auto* r = static_cast<RecordStream*>(self);
    // Reported at most once per stream, and only for a failure; an ordinary disconnect ends in
    // another state.
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && r->on_error_ && !r->failed_) {
      r->failed_ = true;
      r->on_error_(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
    }
    pa_threaded_mainloop_signal(r->conn_->loop(), 0);
  }
  static void on_success(pa_stream*, int, void* self) {
    pa_threaded_mainloop_signal(static_cast<RecordStream*>(self)->conn_->loop(), 0);
  }
  static void on_read(pa_stream* s, size_t, void* self) {
    auto* r = static_cast<RecordStream*>(self);
    const void* data;
    size_t n;
    while (pa_stream_readable_size(s) > 0) {
      // A size of 0 means the buffer is empty, and then nothing may be dropped.
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) break;
      if (data) r->on_data_(data, n);  // a hole (data null) carries no samples
      // Holes must be dropped too, or the next peek would return the same one. The data pointer is
      // invalid after this, so on_data_ has to copy what it wants to keep.
      pa_stream_drop(s);
    }
  }

  Connection* conn_ = nullptr;
  pa_stream* stream_ = nullptr;
  OnData on_data_;
  OnError on_error_;
  bool failed_ = false;
};

class PulseInputStream : public InputStream {
 public:
  std::optional<std::string> play() override { return stream_.uncork(); }
  ~PulseInputStream() override {
    // The stream must close while its connection still exists, because close() takes the loop's
    // lock.
    stream_.close();
    conn_.reset();  // the last user stops the loop thread
  }
  std::shared_ptr<Connection> conn_;
  RecordStream stream_;
};

// Records the monitor source of the default sink. open_loopback() fills in the connection, source
// name and sample spec; initialize() then opens the stream and start() lets data flow. The loop
// thread appends packets to pending_ and a reader takes them out, with mutex_ guarding the queue,
// its frame count, the wake-up function and the failure flag.
class PulseLoopback : public LoopbackSource {
 public:
  Outcome<LoopbackFormat> mix_format() override {
    LoopbackFormat f;
    f.sample_rate = sink_spec_.rate;
    f.channels = sink_spec_.channels;
    switch (sink_spec_.format) {
      case PA_SAMPLE_S16LE: f.format = SampleFormat::I16; break;
      case PA_SAMPLE_S24LE: f.format = SampleFormat::I24; break;
      case PA_SAMPLE_S32LE: f.format = SampleFormat::I32; break;
      default: f.format = SampleFormat::F32; break;  // read as float, converted by the server
    }
    // Both sizes follow the format chosen above, not the sink's own: a stereo sink read as 4-byte
    // floats gives 32 bits per sample and a block of 8 bytes.
    f.bits_per_sample = uint16_t(8 * bytes_per_sample(f.format));
    f.block_align = uint16_t(bytes_per_sample(f.format) * f.channels);
    return f;
  }

  std::optional<std::string> initialize(const LoopbackFormat& f) override {
    auto pf = pa_format_of(f.format);
    if (!pf) return std::string("unsupported sample format");
    pa_sample_spec spec{*pf, f.sample_rate, uint8_t(f.channels)};
    // Set before connecting, since the data handler divides by it.
    frame_bytes_ = bytes_per_sample(f.format) * f.channels;
    return stream_.connect(
        *conn_, monitor_, spec, "System audio",
        [this](const void* d, size_t n) {
          // The function is copied under the mutex and called after its release. A reader that
          // calls next_packet_frames() or get_buffer() from it would otherwise deadlock on the
          // same mutex.
          std::function<void()> wake;
          {
            std::lock_guard lock(mutex_);
            auto* p = static_cast<const uint8_t*>(d);
            // The bytes are copied because on_read() drops the fragment afterwards. With 8-byte
            // frames, 3840 bytes count as 480 frames.
            pending_.push_back(LoopbackPacket{std::vector<uint8_t>(p, p + n), n / frame_bytes_, false});
            pending_frames_ += pending_.back().frames;
            // The 401st packet pushes out the oldest one, and its frames leave the total so that
            // the wake-up threshold still matches the queue.
            if (pending_.size() > 400) {  // a stalled reader keeps about 4 s
              pending_frames_ -= pending_.front().frames;
              pending_.pop_front();
            }
            // ready_ is kept after use, so it is called again for each further packet while enough
            // frames are pending.
            if (ready_ && pending_frames_ >= ready_at_) wake = ready_;
          }
          if (wake) wake();
        },
        [this](const std::string&) {
          std::function<void()> wake;
          {
            std::lock_guard lock(mutex_);
            // Packets already queued are no longer handed out after this. The reader is woken
            // whatever its threshold, so that it learns of the failure.
            failed_ = true;
            wake = ready_;
          }
          if (wake) wake();
        });
  }

  std::optional<std::string> start() override { return stream_.uncork(); }

  std::optional<size_t> next_packet_frames() override {
    std::lock_guard lock(mutex_);
    if (failed_) return size_t(1);  // surfaces as a failed read
    return pending_.empty() ? 0 : pending_.front().frames;
  }

  bool get_buffer(LoopbackPacket& out) override {
    std::lock_guard lock(mutex_);
    if (failed_ || pending_.empty()) return false;
    out = std::move(pending_.front());
    pending_.pop_front();
    // Keeps pending_frames_ equal to the sum over the queue; the wake-up test relies on it.
    pending_frames_ -= out.frames;
    return true;
  }

  bool notify_when_pending(size_t frames, std::function<void()> ready) override {
    bool now;
    {
      std::lock_guard lock(mutex_);
      ready_ = std::move(ready);
      // A request for 0 frames is raised to 1, or an empty queue would count as ready.
      ready_at_ = std::max<size_t>(1, frames);
      // Frames may have been queued, or the stream may have failed, before this call. Checking
      // here spares the reader a wait for the next packet, which after a failure might not come.
      now = failed_ || pending_frames_ >= ready_at_;
      // The parameter was moved from above, so it is filled again with a copy that can be called
      // outside the mutex.
      if (now) ready = ready_;
    }
    if (now) ready();
    return true;
  }

  // Packets queued before the stop stay readable through get_buffer(), unless the stream has
  // failed.
  void stop() override { stream_.close(); }

  ~PulseLoopback() override {
    stream_.close();
    conn_.reset();
  }

  std::shared_ptr<Connection> conn_;
  RecordStream stream_;
  std::string monitor_;
  pa_sample_spec sink_spec_{};
  size_t frame_bytes_ = 1;
  std::mutex mutex_;
  std::deque<LoopbackPacket> pending_;
  size_t pending_frames_ = 0;
  std::function<void()> ready_;  // called on the loop thread once ready_at_ frames are pending
  size_t ready_at_ = 1;
  bool failed_ = false;
};

// Device queries each open a connection of their own and close it on return, while streams hold on
// to a shared one. Nothing is cached between queries, so each sees the server's current devices.
class PulseBackend : public AudioBackend {
 public:
  Outcome<std::vector<InputDevice>> input_devices() override {
    std::string err;
    auto c = Connection::open(err);
    if (!c) return Outcome<std::vector<InputDevice>>::failure(err);
    auto sources = all_sources(*c);
    if (!sources) return Outcome<std::vector<InputDevice>>::failure(sources.error());
    std::vector<InputDevice> out;
    // Monitor sources carry what a sink plays, not a microphone, so they are left out of the list.
    for (auto& s : sources.value())
      if (!s.monitor) out.push_back(InputDevice{s.name, s.description});
    return out;
  }

  Outcome<std::optional<InputDevice>> default_input_device() override {
    using R = Outcome<std::optional<InputDevice>>;
    std::string err;
    auto c = Connection::open(err);
    if (!c) return R::failure(err);
    auto info = server_info(*c);
    if (!info) return R::failure(info.error());
    // Having no default source is a valid answer, not an error. A default that is missing from the
    // source list ends the same way below.
    if (!info->default_source) return R(std::nullopt);
    auto sources = all_sources(*c);
    if (!sources) return R::failure(sources.error());
    for (auto& s : sources.value())
      if (s.name == *info->default_source) return R(InputDevice{s.name, s.description});
    return R(std::nullopt);
  }

  Outcome<StreamConfig> default_input_config(const InputDevice& device) override {
    std::string err;
    auto c = Connection::open(err);
    if (!c) return Outcome<StreamConfig>::failure(err);
    auto sources = all_sources(*c);
    if (!sources) return Outcome<StreamConfig>::failure(sources.error());
    for (auto& s : sources.value()) {
      // The device is looked up again by name, so one that was unplugged since it was listed ends
      // in the error below.
      if (s.name != device.id) continue;
      auto f = mic_format_of(s.spec.format);
      if (!f) return Outcome<StreamConfig>::failure("unknown sample format");
      return StreamConfig{s.spec.rate, uint16_t(s.spec.channels), *f};
    }
    return Outcome<StreamConfig>::failure("the device is no longer available");
  }

  Outcome<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, const StreamConfig& config,
                                                           DataCallback data, ErrorCallback error) override {
    using R = Outcome<std::unique_ptr<InputStream>>;
    auto pf = pa_format_of(config.format);
    if (!pf) return R::failure("unsupported sample format");
    auto s = std::make_unique<PulseInputStream>();
    std::string err;
    s->conn_ = stream_connection(err);
    if (!s->conn_) return R::failure(err);
    pa_sample_spec spec{*pf, config.sample_rate, uint8_t(config.channels)};
    // If this fails, s goes out of scope and its destructor closes the half-open stream and gives
    // up its share of the connection.
    if (auto e = s->stream_.connect(*s->conn_, device.id, spec, "Microphone", std::move(data), std::move(error)))
      return R::failure(*e);
    return R(std::unique_ptr<InputStream>(std::move(s)));
  }

  std::unique_ptr<LoopbackSource> open_loopback(LoopbackError& error) override {
    auto lb = std::make_unique<PulseLoopback>();
    std::string err;
    lb->conn_ = stream_connection(err);
    if (!lb->conn_) {
      error = {LoopbackStage::Connect, err};
      return nullptr;
    }
    auto& c = *lb->conn_;
    auto info = server_info(c);
    if (!info) {
      error = {LoopbackStage::Enumerate, info.error()};
      return nullptr;
    }
    Query& q = info.value();
    if (!q.default_sink) {
      error = {LoopbackStage::DefaultDevice, "no default sink"};
      return nullptr;
    }
    // This points into q, which also receives the answer. It stays valid because on_sink() does
    // not change default_sink.
    const char* sink = q.default_sink->c_str();
    if (auto e = ask(c, [&] { return pa_context_get_sink_info_by_name(c.ctx(), sink, &on_sink, &q); })) {
      error = {LoopbackStage::Activate, *e};
      return nullptr;
    }
    // A sink that vanished after the previous request also ends here: the error reply completes
    // the operation, so ask() reports nothing, but the monitor name stays empty.
    if (!q.monitor_of_default_sink) {
      error = {LoopbackStage::Activate, "the default sink has no monitor source"};
      return nullptr;
    }
    lb->monitor_ = *q.monitor_of_default_sink;
    lb->sink_spec_ = q.sink_spec;
    return lb;
  }

 private:
  // The record streams that are open at the same time (a recording's microphone and
  // system audio) share one connection: one loop thread is woken for both streams'
  // fragments instead of one thread each.
  std::shared_ptr<Connection> stream_connection(std::string& error) {
    // Held while connecting too, so two streams opened at the same moment end up on one
    // connection. The second caller may wait for as long as the first one's connect takes.
    std::lock_guard lock(mutex_);
    if (auto c = shared_.lock(); c && c->ready()) return c;
    std::shared_ptr<Connection> c = Connection::open(error);
    // Only a weak reference is kept: the connection closes with its last stream, and the next call
    // opens a new one. After a failed open this is empty. Streams on a replaced connection keep
    // theirs until they close.
    shared_ = c;
    return c;
  }

  std::mutex mutex_;
  std::weak_ptr<Connection> shared_;
};

}  // namespace

// Does not contact the server; the first query or stream does.
std::shared_ptr<AudioBackend> make_pulse_backend() { return std::make_shared<PulseBackend>(); }

}  // namespace tessaran::audio
