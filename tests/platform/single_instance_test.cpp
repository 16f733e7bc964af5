#include "platform/single_instance.h"

#include "fakes/home_fixture.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace single_instance = tessaran::single_instance;
using single_instance::Answer;

namespace {

using SingleInstance = tessaran::testing::TempHome;

// Answers the hand-over requests on `listener` as `ending` says until `stop` is set
// (30 s at most); how many it answered.
std::future<int> answer(intptr_t listener, bool ending, const std::atomic<bool>& stop) {
  return std::async(std::launch::async, [listener, ending, &stop] {
    int answered = 0;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!stop && std::chrono::steady_clock::now() < until) {
      pollfd p{int(listener), POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && single_instance::take_request(listener, ending)) ++answered;
    }
    return answered;
  });
}

}  // namespace

// DISPLAY read as libxcb reads it: the screen does not count, the local forms are
// one display, a TCP display is another (it may be a forwarded one).
TEST(DisplayIdentity, NamesOfTheSameDisplayAreOne) {
  const std::pair<const char*, const char*> cases[] = {
      {":0", "unix:0"},          {":0.0", "unix:0"},       {":0.1", "unix:0"},
      {"unix:0", "unix:0"},      {"unix:0.0", "unix:0"},   {":00", "unix:0"},
      {"unix/:0", "unix:0"},     {"unix/box:0", "unix:0"}, {"tcp/:0", "unix:0"},
      {":1", "unix:1"},          {":12.3", "unix:12"},     {"localhost:0", "tcp:localhost:0"},
      {"LocalHost:0.0", "tcp:localhost:0"}, {"tcp/localhost:0", "tcp:localhost:0"},
      {"10.0.0.2:10.0", "tcp:10.0.0.2:10"}, {"", ""},     {"nonsense", "nonsense"},
      {":x", ":x"},              {":0.", ":0."},           {":0.x", ":0.x"},
  };
  for (const auto& [display, identity] : cases) EXPECT_EQ(single_instance::display_identity(display), identity) << display;
}

// A folder far deeper than a socket address can name: the running copy still
// listens there, and a later launch is answered.
TEST_F(SingleInstance, ALaunchIsAnsweredWhateverTheFolderDepth) {
  for (const fs::path& folder : {root / "instance", mkdir(std::string(40, 'd') + "/" + std::string(60, 'e') + "/" +
                                                             std::string(60, 'f') + "/tessaran-desktop/instance")}) {
    SCOPED_TRACE(folder.string().size());
    auto first = single_instance::claim(folder, "key");
    ASSERT_TRUE(first.first);
    ASSERT_TRUE(first.listener.valid()) << first.listen_failure;
    EXPECT_EQ(first.listen_failure, "");
    EXPECT_EQ(first.socket.parent_path(), folder);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    auto later = single_instance::claim(folder, "key");
    EXPECT_FALSE(later.first);
    std::atomic<bool> stop = false;
    auto shown = answer(first.listener.get(), false, stop);
    EXPECT_EQ(single_instance::hand_over(later.socket, 20s), Answer::Shown);
    stop = true;
    EXPECT_EQ(shown.get(), 1);
    // Another desktop session has a copy of its own.
    EXPECT_TRUE(single_instance::claim(folder, "other key").first);
  }
}

// A running copy that cannot listen says why; a later launch gets no answer and
// does not become a second running copy.
TEST_F(SingleInstance, AFailureToListenIsToldAndALaterLaunchDoesNoHarm) {
  const fs::path folder = root / "instance";
  fs::path socket;
  {
    auto first = single_instance::claim(folder, "key");
    socket = first.socket;
  }
  fs::remove(socket);
  fs::create_directories(socket / "in-the-way");
  auto first = single_instance::claim(folder, "key");
  ASSERT_TRUE(first.first);
  EXPECT_FALSE(first.listener.valid());
  EXPECT_EQ(first.listen_failure.rfind("cannot listen on " + socket.string() + ": ", 0), 0u) << first.listen_failure;

  const auto l = single_instance::launch(folder, "key", 300ms, 5s);
  EXPECT_FALSE(l.claim.first);
  EXPECT_EQ(l.answer, Answer::None);
}

// A launch while the running copy ends is told so, waits for the copy to end and
// runs in its place; a copy that is still ending at the bound keeps it.
TEST_F(SingleInstance, ALaunchWhileTheRunningCopyEndsRunsOnceItHasEnded) {
  const fs::path folder = root / "instance";
  auto first = single_instance::claim(folder, "key");
  ASSERT_TRUE(first.listener.valid()) << first.listen_failure;

  std::atomic<bool> stop = false;
  auto ending = answer(first.listener.get(), true, stop);
  const auto l = single_instance::launch(folder, "key", 5s, 1500ms);
  stop = true;
  EXPECT_GE(ending.get(), 1);
  EXPECT_FALSE(l.claim.first);
  EXPECT_EQ(l.answer, Answer::Ending);

  // Answers once more, then ends: its lock and socket go with the process.
  auto ends = std::async(std::launch::async, [&] {
    pollfd p{int(first.listener.get()), POLLIN, 0};
    const bool asked = ::poll(&p, 1, 20'000) > 0 && single_instance::take_request(first.listener.get(), true);
    first = single_instance::Claim{};
    return asked;
  });
  const auto after = single_instance::launch(folder, "key", 20s, 60s);
  EXPECT_TRUE(ends.get());
  EXPECT_TRUE(after.claim.first);
  EXPECT_EQ(after.answer, Answer::Ending);
  EXPECT_TRUE(after.claim.listener.valid()) << after.claim.listen_failure;
  EXPECT_FALSE(single_instance::claim(folder, "key").first);
}
