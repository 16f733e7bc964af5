#include "support/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace tessaran {
namespace {

// Blocking tasks never wait for each other, even when submitted in a burst
// while the pool's threads are idle.
TEST(Runtime, BlockingTasksSubmittedTogetherAllRun) {
  for (int round = 0; round < 5; ++round) {
    // Leave one idle thread behind, then submit a burst larger than that.
    std::promise<void> warm;
    rt::spawn_blocking([&] { warm.set_value(); });
    warm.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    constexpr int kTasks = 4;
    std::latch all_running(kTasks);
    std::vector<std::future<void>> done;
    for (int i = 0; i < kTasks; ++i) {
      auto p = std::make_shared<std::promise<void>>();
      done.push_back(p->get_future());
      rt::spawn_blocking([&all_running, p] {
        all_running.arrive_and_wait();  // deadlocks unless all of them run at once
        p->set_value();
      });
    }
    for (auto& f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready) << round;
  }
}

// Tasks handed over from many threads at once, while pool threads keep parking
// and waking, each run exactly once.
TEST(Runtime, ConcurrentHandOffsRunEveryTaskOnce) {
  constexpr int kSubmitters = 8, kEach = 2000;
  std::atomic<int> ran{0};
  std::promise<void> all_done;
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s)
    submitters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        rt::spawn_blocking([&] {
          if (ran.fetch_add(1) + 1 == kSubmitters * kEach) all_done.set_value();
        });
    });
  for (auto& t : submitters) t.join();
  ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(ran.load(), kSubmitters * kEach);
}

// A burst beyond the cap (a page firing thousands of calls at once) queues the
// surplus instead of starting a thread per task; every task still runs.
TEST(Runtime, BlockingBurstBeyondTheCapQueuesAndAllRun) {
  constexpr int kTasks = rt::kMaxBlockingThreads + 200;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> ran{0};
  std::promise<void> all_done;
  for (int i = 0; i < kTasks; ++i) {
    rt::spawn_blocking([&, gate] {
      gate.wait();
      if (++ran == kTasks) all_done.set_value();
    });
  }
  EXPECT_LE(rt::blocking_threads(), rt::kMaxBlockingThreads);
  release.set_value();
  ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(ran.load(), kTasks);
}

}  // namespace
}  // namespace tessaran
