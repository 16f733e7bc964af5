#include "audio/recording_fixture.h"
#include "audio/transcript.h"
#include "support/log.h"

#include <numeric>

namespace tessaran::audio {
namespace {

using namespace testing;

// Samples numbered from `from`, so a decoded window tells where it started.
std::vector<float> ramp(size_t from, size_t n) {
  std::vector<float> s(n);
  std::iota(s.begin(), s.end(), float(from));
  return s;
}

// The fake shell, which also notes what a growing text's emissions carried.
struct PieceApp : tessaran::testing::FakeApp {
  std::vector<std::string> pieces;  // "<stream> <kept> <added>"
  void emit_text_json(std::string_view event, std::string_view stream, std::string fields, size_t kept,
                      std::string_view added) override {
    pieces.push_back(std::string(stream) + " " + std::to_string(kept) + " " + std::string(added));
    FakeApp::emit_text_json(event, stream, std::move(fields), kept, added);
  }
};

struct WorkerFixture : ::testing::Test {
  std::shared_ptr<FakeRecognizer> tr = std::make_shared<FakeRecognizer>();
  std::shared_ptr<FakeRecognizer> local = std::make_shared<FakeRecognizer>();
  PieceApp app;
  AsrWorkerState ws;
  size_t fed = 0;

  void poll(size_t n) {
    translation_step(app, *tr, ramp(fed, n), ws);
    fed += n;
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (auto& e : app.events_named("stt-transcript"))
      out.push_back(e.payload["type"].get<std::string>() + ":" + e.payload["text"].get<std::string>() + ":" +
                    (e.payload["detectedLang"].is_null() ? "null" : e.payload["detectedLang"].get<std::string>()));
    return out;
  }
};

// Whatever bytes a recogniser gives, the event's payload is JSON that can be sent:
// forms that are no UTF-8 (overlong, surrogate, above U+10FFFF) become U+FFFD.
TEST(Transcript, TextOfAnyBytesIsSentAsValidUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"こんにちは", "こんにちは"},
      {"a\xC0\x80" "b", "a\uFFFD\uFFFDb"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF5\x80", "\uFFFD\uFFFD"},
      {"\xE3\x81", "\uFFFD"},
  };
  for (const auto& [in, out] : cases) {
    std::string sent;
    ASSERT_NO_THROW(sent = transcript_json("final", in, "mic").dump()) << in;
    EXPECT_EQ(nlohmann::json::parse(sent)["text"], out) << in;
  }
}

TEST_F(WorkerFixture, WindowsStartEveryHopAndKeepTheOverlap) {
  tr->answers = {{"一つ目", "ja"}, {"second", "en"}, {"third", "en"}};
  poll(95999);
  EXPECT_TRUE(tr->window_starts.empty());
  EXPECT_TRUE(events().empty());
  poll(1);
  EXPECT_EQ(tr->window_starts, std::vector<float>{0});
  EXPECT_EQ(tr->pending(), 12800u);
  EXPECT_EQ(events(), (std::vector<std::string>{"partial:一つ目:ja", "final:一つ目:ja"}));
  // Decoding fell behind: one poll holds two windows; both extend the text, the newest gives the final.
  poll(2 * 83200);
  EXPECT_EQ(tr->window_starts, (std::vector<float>{0, 83200, 166400}));
  EXPECT_EQ(tr->live.transcript(), "一つ目secondthird");
  EXPECT_EQ(events().back(), "final:third:en");
  EXPECT_EQ(events()[2], "partial:一つ目secondthird:en");
  EXPECT_EQ(events().size(), 4u);
}

TEST_F(WorkerFixture, ShortAndRepeatedTextsAreNotEmitted) {
  struct Case {
    WindowText text;
    bool emits;
  };
  const std::vector<Case> table = {
      {{"a", std::nullopt}, false},  // one letter
      {{"x", "ja"}, false},          // clean text too short
      {{"あ", "ja"}, true},          // one Japanese character is three bytes
      {{"あ", std::nullopt}, false},  // equal to the last final
      {{"hello world", "en"}, true},
      {{"hello", std::nullopt}, false},  // contained in the last final
      {{"well hello world!", std::nullopt}, false},  // contains it
      {{"other words", "xx"}, true},
  };
  for (auto& c : table) {
    SCOPED_TRACE(c.text.text);
    tr->answers = {c.text};
    size_t before = events().size();
    poll(stt::kWindowSamples - tr->pending());
    EXPECT_EQ(events().size(), before + (c.emits ? 2 : 0));
  }
  EXPECT_EQ(events().back(), "final:other words:xx");
}

TEST_F(WorkerFixture, NotLoadedDiscardsSamples) {
  tr->is_loaded = false;
  poll(stt::kWindowSamples);
  EXPECT_EQ(tr->pending(), 0u);
  EXPECT_TRUE(tr->window_starts.empty());
}

TEST_F(WorkerFixture, LocalStepEmitsTheWholeLiveTextUnlessTheCloudIsActive) {
  local->answers = {{"live", std::nullopt}, {"so far", std::nullopt}};
  local_step(app, *local, std::vector<float>(stt::kWindowSamples, 0.1f), false, ws);
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(local->accepted_count(), stt::kWindowSamples);
  local_step(app, *local, std::vector<float>(stt::kHopSamples, 0.1f), true, ws);
  auto ev = app.events_named("stt-transcript");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload, nlohmann::json::parse(R"({"type":"partial","text":"liveso far","source":"ondevice"})"));
  local_step(app, *local, std::vector<float>(100, 0.1f), true, ws);  // no window: nothing
  EXPECT_EQ(app.events_named("stt-transcript").size(), 1u);
}

// A partial names the whole live text but carries only what was added to the text
// emitted before, also past windows that gave no event; a new live state starts over.
TEST_F(WorkerFixture, LivePartialsCarryOnlyWhatWasAddedToTheTextEmittedBefore) {
  local->answers = {{"一つ目", std::nullopt}, {"二つ目", std::nullopt}};
  local_step(app, *local, std::vector<float>(stt::kWindowSamples, 0.1f), true, ws);
  local_step(app, *local, std::vector<float>(stt::kHopSamples, 0.1f), true, ws);
  local->reset_live();
  local->answers = {{"新しい", std::nullopt}};
  local_step(app, *local, std::vector<float>(stt::kWindowSamples, 0.1f), true, ws);

  tr->answers = {{"hello world", "en"}, {"hello", std::nullopt}, {"other words", "xx"}};
  for (int i = 0; i < 3; ++i) poll(stt::kWindowSamples - tr->pending());
  EXPECT_EQ(app.pieces, (std::vector<std::string>{"ondevice 0 一つ目", "ondevice 9 二つ目", "ondevice 0 新しい",
                                                   "translation_ondevice 0 hello world",
                                                   "translation_ondevice 11 hellother words"}));
  std::vector<std::string> partials;
  for (auto& e : app.events_named("stt-transcript"))
    if (e.payload["type"] == "partial") partials.push_back(e.payload["text"]);
  EXPECT_EQ(partials, (std::vector<std::string>{"一つ目", "一つ目二つ目", "新しい", "hello world",
                                                "hello worldhellother words"}));
}

class WorkerThread : public RecordingFixture {};

TEST_F(WorkerThread, FeedsTheRecogniserAndEndsAfterStop) {
  log::testing::Capture logs;
  ASSERT_TRUE(start("w").ok);
  backend->last_tap()->deliver_f32(std::vector<float>(1600, 0.2f));
  EXPECT_TRUE(eventually([&] { return local->accepted_count() == 1600; }));
  ASSERT_TRUE(call("stop_recording").ok);
  EXPECT_TRUE(eventually([&] { return logs.contains("[ASR] Thread exiting: recording stopped (iteration 1)"); }));
  EXPECT_EQ(logs.find("[ASR] Thread exiting: recording stopped (iteration 1)", kCommandsTarget).size(), 1u);
}

// The worker starts before the start publishes the recording (after the journal is
// written): polling at once, it waits for the recording instead of ending.
TEST_F(WorkerThread, APollBeforeTheStartIsPublishedDoesNotEndIt) {
  bounds.asr_poll_interval = std::chrono::milliseconds(0);
  use_recorder();
  ASSERT_TRUE(start("w").ok);
  backend->last_tap()->deliver_f32(std::vector<float>(1600, 0.2f));
  EXPECT_TRUE(eventually([&] { return local->accepted_count() == 1600; }));
  ASSERT_TRUE(call("stop_recording").ok);
}

// Stopped before the worker's first poll: it ends at that poll, not at the next start.
TEST_F(WorkerThread, ARecordingStoppedBeforeTheFirstPollEndsItsWorker) {
  bounds.asr_poll_interval = std::chrono::milliseconds(300);
  use_recorder();
  log::testing::Capture logs;
  ASSERT_TRUE(start("w").ok);
  ASSERT_TRUE(call("stop_recording").ok);
  EXPECT_TRUE(eventually([&] { return logs.contains("[ASR] Thread exiting: recording stopped (iteration 0)"); },
                         std::chrono::seconds(5)));
}

TEST_F(WorkerThread, QuickRestartEndsTheEarlierWorker) {
  log::testing::Capture logs;
  ASSERT_TRUE(start("one").ok);
  ASSERT_TRUE(call("stop_recording").ok);
  ASSERT_TRUE(start("two").ok);  // within the first worker's polling period
  // The first worker finds a newer recording running and ends; the second goes on.
  EXPECT_TRUE(eventually([&] { return !logs.find("[ASR] Thread exiting").empty(); }));
  EXPECT_EQ(logs.find("[ASR] Thread exiting").size(), 1u);
  ASSERT_TRUE(call("stop_recording").ok);
}

}  // namespace
}  // namespace tessaran::audio
