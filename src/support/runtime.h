// The asynchronous runtime: a fixed pool of workers running an asio io_context
// (network streams, timers, short tasks) and an elastic pool for blocking work
// (command bodies, file and engine work, listeners). Started on first use and
// kept for the life of the process. Every task runs inside a panic boundary.
#pragma once

#include <boost/asio/io_context.hpp>

#include <functional>
#include <string>
#include <thread>

namespace tessaran::rt {

// Runs `task` on a worker of the io_context. Must not block for long.
void spawn(std::function<void()> task);

// Runs `task` on the blocking pool; a new thread is started when every pool
// thread is busy, so blocking tasks never wait for each other, up to
// kMaxBlockingThreads threads (beyond that, tasks wait for a free thread).
void spawn_blocking(std::function<void()> task);

inline constexpr int kMaxBlockingThreads = 512;

// Threads the blocking pool has now, busy or idle.
int blocking_threads();

// The io_context the workers run (timers, sockets, strands).
boost::asio::io_context& io();

// True on a thread of either pool.
bool on_runtime_thread();

// Starts a named OS thread whose body runs inside a panic boundary.
std::thread spawn_thread(std::string name, std::function<void()> body);

}  // namespace tessaran::rt
