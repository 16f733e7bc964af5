/*
 * Collects work under a lock and runs it in order on the main thread. The main loop is woken once
 * per drain, which takes the whole queue and runs it unlocked, so work may post more for the next
 * drain. Ordinary work closes the open batch, so a later reply cannot overtake it.
 */
#include "shell/main_queue.h"

#include "support/panic.h"

#include <utility>

namespace tessaran::shell {

MainQueue::MainQueue(std::function<void()> wake, std::function<void(const PageRef&, const std::string&)> deliver)
    : wake_(std::move(wake)), deliver_(std::move(deliver)) {}

void MainQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  open_replies_.reset();
  enqueue(std::move(work));
}

void MainQueue::post_reply(const PageRef& page, std::string item) {
  std::lock_guard lock(mutex_);
  if (open_replies_ && open_replies_->page == page && open_replies_->items.size() + item.size() <= kReplyBatchBytes) {
    open_replies_->items += item;
    return;
  }
  auto batch = std::make_shared<ReplyBatch>(ReplyBatch{page, std::move(item)});
  open_replies_ = batch;
  enqueue([this, batch] { deliver_(batch->page, batch->items); });
}

void MainQueue::enqueue(std::function<void()> work) {
  queue_.push_back(std::move(work));
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  // Called with mutex_ held, so the wake function must not post or drain itself.
  wake_();
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    // The batch has left the queue: a reply added to it now could miss its delivery.
    open_replies_.reset();
    drain_scheduled_ = false;
  }
  for (auto& work : batch) run_guarded(work);
}

}  // namespace tessaran::shell
