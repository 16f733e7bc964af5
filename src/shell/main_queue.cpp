#include "shell/main_queue.h"

#include "support/panic.h"

#include <utility>

namespace tessaran::shell {

MainQueue::MainQueue(std::function<void()> wake, std::function<void(const PageRef&, const std::string&)> evaluate)
    : wake_(std::move(wake)), evaluate_(std::move(evaluate)) {}

void MainQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  open_replies_.reset();
  enqueue(std::move(work));
}

void MainQueue::post_reply(const PageRef& page, std::string script) {
  std::lock_guard lock(mutex_);
  if (open_replies_ && open_replies_->page == page && open_replies_->script.size() + script.size() <= kReplyBatchBytes) {
    open_replies_->script += script;
    return;
  }
  auto batch = std::make_shared<ReplyBatch>(ReplyBatch{page, std::move(script)});
  open_replies_ = batch;
  enqueue([this, batch] { evaluate_(batch->page, batch->script); });
}

void MainQueue::enqueue(std::function<void()> work) {
  queue_.push_back(std::move(work));
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  wake_();
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    open_replies_.reset();
    drain_scheduled_ = false;
  }
  for (auto& work : batch) run_guarded(work);
}

}  // namespace tessaran::shell
