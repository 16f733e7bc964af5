/*
 * Runs a callable on a new POSIX thread with the requested stack size and blocks until it ends.
 * The job record lives on the caller's stack, which holds because the join comes before the
 * return.
 */
#include "platform/thread.h"

#include <pthread.h>

namespace tessaran::threads {

bool run_with_stack(size_t stack_bytes, const char* name, const std::function<void()>& fn) {
  struct Job {
    const std::function<void()>* fn;
    const char* name;
  } job{&fn, name};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        pthread_setname_np(pthread_self(), j->name);
        (*j->fn)();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace tessaran::threads
