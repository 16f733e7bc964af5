// Work for the main thread, run in the order it was posted, where the replies
// posted one after another for the same page reach it as one batch.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tessaran::shell {

// One loaded page of a window: its label and its generation (one per committed
// load), so that a script meant for a page never reaches the next one.
struct PageRef {
  std::string label;
  uint64_t generation = 0;
  bool operator==(const PageRef&) const = default;
};

class MainQueue {
 public:
  // `wake` asks the main loop to call drain() once; `deliver` hands a batch of
  // replies (their items one after another) to the page on the main thread.
  MainQueue(std::function<void()> wake, std::function<void(const PageRef&, const std::string& batch)> deliver);

  // Safe from any thread.
  void post(std::function<void()> work);
  // Under a burst of calls a delivery of its own for each reply would cost the
  // page a call and the main loop a round to the web process: the item joins
  // the batch at the end of the queue when that batch is for the same page.
  void post_reply(const PageRef& page, std::string item);

  // Main thread: runs what was posted so far.
  void drain();

  // A batch only grows by small replies (a large one is not copied into it).
  static constexpr size_t kReplyBatchBytes = 256 * 1024;

 private:
  struct ReplyBatch {
    PageRef page;
    std::string items;
  };
  void enqueue(std::function<void()> work);  // under mutex_

  std::function<void()> wake_;
  std::function<void(const PageRef&, const std::string&)> deliver_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  // The batch at the end of queue_, which the next reply to the same page joins.
  std::shared_ptr<ReplyBatch> open_replies_;
  bool drain_scheduled_ = false;
};

}  // namespace tessaran::shell
