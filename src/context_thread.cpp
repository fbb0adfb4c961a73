// POSIX threads, because std::thread cannot choose its stack size.
#include "context_thread.hpp"

#include <pthread.h>

namespace quillo {

namespace {

// Job lives on the caller's stack in run_on_thread, which joins the thread before returning, so
// the thread may keep pointers to the name and the work; `failure` carries a thrown exception back
// to the caller.
struct Job {
  const char* name;
  const std::function<void()>* work;
  std::exception_ptr failure;
};

void* thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  pthread_setname_np(pthread_self(), job->name);  // names longer than 15 bytes are refused; that is harmless
  try {
    (*job->work)();
  } catch (...) {
    // An exception may not leave the thread function, so it is caught and stored for run_on_thread
    // to hand back after the join.
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

ThreadOutcome run_on_thread(const char* name, std::size_t stack_size, const std::function<void()>& work,
                            std::exception_ptr& failure) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ThreadOutcome::NotCreated;
  Job job{name, &work, nullptr};
  pthread_t thread;
  // The && skips pthread_create when the stack size is refused, and both failures give NotCreated.
  const bool created = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                       pthread_create(&thread, &attr, thread_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return ThreadOutcome::NotCreated;
  // Job and `work` must outlive the thread, so the join comes before any return.
  pthread_join(thread, nullptr);
  if (job.failure) {
    failure = job.failure;
    return ThreadOutcome::Failed;
  }
  return ThreadOutcome::Finished;
}

}  // namespace quillo
