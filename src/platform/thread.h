// A thread with a stack of a given size, for work that needs more than a pool
// thread has.
#pragma once

#include <cstddef>
#include <functional>

namespace tessaran::threads {

// Runs `fn` on a new thread named `name` with a stack of `stack_bytes` and
// waits for it to end. False when the thread could not be created.
bool run_with_stack(size_t stack_bytes, const char* name, const std::function<void()>& fn);

}  // namespace tessaran::threads
