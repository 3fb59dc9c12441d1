#include "support/parallel.hpp"

#include <sched.h>

#include <system_error>
#include <thread>

namespace talvek {

namespace {

std::size_t count_available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

}  // namespace

std::size_t worker_count() {
  static const std::size_t count = count_available_cpus();
  return count;
}

namespace detail {

void run_on_threads(std::size_t threads, void (*work)(void*), void* context) {
  std::vector<std::thread> helpers;
  if (threads > 1) {
    try {
      helpers.reserve(threads - 1);
    } catch (...) {
      // Without room for the handles the calling thread does all the work.
    }
    for (std::size_t i = 1; i < threads && helpers.size() < helpers.capacity(); ++i) {
      try {
        helpers.emplace_back(work, context);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones that started share the work
      }
    }
  }
  work(context);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace detail

}  // namespace talvek
