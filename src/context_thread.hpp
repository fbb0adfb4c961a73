// The start-up thread that builds the application context with a stack of its own size.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace quillo {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;  // 8 MiB

enum class ThreadOutcome { Finished, NotCreated, Failed };

// Runs `work` on a new thread named `name` with `stack_size` bytes of stack and waits for it to end.
// NotCreated: the thread could not be started. Failed: `work` threw; `failure` then holds what it threw.
ThreadOutcome run_on_thread(const char* name, std::size_t stack_size, const std::function<void()>& work,
                            std::exception_ptr& failure);

}  // namespace quillo
