/*
 * Pins the bounded channel and the one-shot pair by what each end sees: try_send gives an error or
 * nothing, send waits for room and tells whether the value went in, recv gives nullopt once the
 * senders are gone and the queue is drained.
 */
#include "support/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaran {
namespace {

TEST(Channel, TrySendDropsWhenFullAndSendWaitsForRoom) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_FALSE(tx.try_send(1));
  EXPECT_FALSE(tx.try_send(2));
  EXPECT_EQ(tx.try_send(3), SendError::Full);
  // Both slots are taken, so this send can't finish before the first recv; joining ahead of it
  // would hang.
  std::thread producer([tx = tx]() mutable { EXPECT_TRUE(tx.send(4)); });
  EXPECT_EQ(rx.recv(), 1);
  producer.join();
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 4);
}

TEST(Channel, ClosesWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<std::string>(4);
  auto tx2 = tx;
  tx.try_send("a");
  tx.reset();
  EXPECT_FALSE(rx.is_closed());
  tx2.reset();
  // Queued values outlive their senders.
  EXPECT_EQ(rx.recv(), "a");
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_TRUE(rx.is_closed());
}

TEST(Channel, SendFailsOnceTheReceiverCloses) {
  auto [tx, rx] = make_channel<int>(1);
  EXPECT_FALSE(tx.try_send(1));
  // A sender waiting for room is released by the close, whenever it comes.
  std::thread blocked([tx = tx]() mutable { EXPECT_FALSE(tx.send(2)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rx.close();
  blocked.join();
  EXPECT_EQ(tx.try_send(3), SendError::Closed);
}

TEST(Oneshot, ReceiverLearnsOfADroppedSender) {
  auto [tx, rx] = make_oneshot<int>();
  std::thread([tx = std::move(tx)]() mutable { tx.reset(); }).join();
  EXPECT_EQ(rx.recv(), std::nullopt);
}

}  // namespace
}  // namespace tessaran
