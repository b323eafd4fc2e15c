#include <quib/kernels/common.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace quib::kernels {

// What the process's kernels share, whichever extension module runs them: the workers and the
// limit set on their threads. Every extension module links its own copy of the kernels, and two
// sets of threads would take the processors from each other (each module's threads watch for their
// module's next call while another module's kernels run) and would each have to be woken after the
// other's calls; a limit set through one module must bound the others' calls too. A static of an
// inline function with default visibility is bound once for the whole process by the GNU
// toolchain, also across modules loaded privately as Python loads them (where it is not, each
// module keeps workers and a limit of its own). All modules are built from this one source, so
// whichever module starts the workers, the others run the same code on them.
struct WorkersSlot {
  std::mutex guard;
  void *workers = nullptr;
  pid_t owner = 0;
  std::atomic<unsigned> limit{0};  // set_thread_limit's; 0 when none is set
  std::atomic<unsigned> environment{0};  // OMP_NUM_THREADS as last read; 0 when it sets none
};
__attribute__((visibility("default"))) inline WorkersSlot &process_workers_slot() {
  static WorkersSlot slot;
  return slot;
}

namespace {

// The processors the calling thread may run on now: a process pinned to three of eight
// processors that ran eight threads would have them take turns, each waiting for the others' time
// slices; and a scheduler, or os.sched_setaffinity, may narrow them while the process runs. One
// system call (the count of online processors would be read from a system file, three calls).
unsigned allowed_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) return unsigned(std::max(1, CPU_COUNT(&allowed)));
  return std::max(1u, std::thread::hardware_concurrency());  // more processors than the set holds
}

// OMP_NUM_THREADS as OpenMP reads it: a positive whole number, the first of a list (one per level
// of nesting), spaces around it allowed; 0 when it is absent or reads otherwise (no limit, as
// OpenMP ignores a value it cannot read).
unsigned parse_environment_limit(const char *at) {
  if (at == nullptr) return 0;
  while (*at == ' ' || *at == '\t') ++at;
  unsigned long value = 0;
  const char *digits = at;
  for (; *at >= '0' && *at <= '9'; ++at) value = std::min(value * 10 + unsigned(*at - '0'), 1ul << 20);
  while (*at == ' ' || *at == '\t') ++at;
  if (at == digits || (*at != '\0' && *at != ',')) return 0;
  return unsigned(value);
}

unsigned environment_limit() { return process_workers_slot().environment.load(std::memory_order_relaxed); }

// Loading a module reads the environment once (the interpreter's lock is held while it loads), for
// the kernels that run before any boundary has read it.
const bool environment_read_at_load = (read_thread_environment(), true);

// The threads the processors and the environment allow now.
unsigned system_limit() {
  const unsigned processors = allowed_processors(), environment = environment_limit();
  return environment ? std::min(processors, environment) : processors;
}

}  // namespace

void read_thread_environment() { take_thread_environment(std::getenv("OMP_NUM_THREADS")); }

void take_thread_environment(const char *omp_num_threads) {
  process_workers_slot().environment.store(parse_environment_limit(omp_num_threads), std::memory_order_relaxed);
}

unsigned thread_limit() {
  const unsigned system = system_limit(), set = process_workers_slot().limit.load(std::memory_order_relaxed);
  return set ? std::min(system, set) : system;
}

void set_thread_limit(unsigned threads) {
  // A limit that the processors and the environment already keep to is no limit: a caller that
  // restores the size it read before limiting (threadpoolctl on leaving threadpool_limits) gives
  // the pool back to the environment, rather than holding it at that size when OMP_NUM_THREADS or
  // the processors change later.
  threads = std::max(threads, 1u);
  process_workers_slot().limit.store(threads >= system_limit() ? 0 : threads, std::memory_order_relaxed);
}

unsigned worker_count(std::size_t n, std::size_t min_items_per_worker) {
  const std::size_t by_size = min_items_per_worker ? n / min_items_per_worker : n;
  if (by_size < 2) return 1;  // too little to share: nothing to ask of the system
  return static_cast<unsigned>(std::min<std::size_t>(thread_limit(), by_size));
}

namespace {

// Threads that wait for the tasks of one call at a time. Starting a thread costs tens to
// hundreds of microseconds, about what one pass over a column takes, and so does waking one that
// sleeps (the system has to schedule it again); a search makes a dozen such calls in a row. So
// the threads are started once, and after a task each watches for the next call for a short
// while before it goes to sleep; the caller likewise watches for the tasks to end.
//
// A task goes to whichever thread claims it first, the caller among them: on a busy machine a
// thread that the system has not run yet claims nothing, and the caller runs its share instead of
// waiting for it. Each task writes only what is its own, so the outcome does not depend on which
// thread ran it.
class Workers {
 public:
  // Runs the call's tasks, or returns false when the threads are busy or cannot be started.
  bool run(unsigned tasks, unsigned threads, const std::function<void(unsigned)> &task) {
    threads = std::min(threads, tasks);
    if (threads > 256) return false;  // more than the announcement can count: one after the other
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    if (!start(threads - 1)) return false;
    follow_affinity();
    // A call is announced by its number and how many threads take part, in one word: a thread
    // that watches reads both at once, so that it never takes a call's number with another's
    // count. Its tasks are claimed through `claims_`, which holds the call's number beside the
    // next task, so that a thread late for a call claims nothing of the next one. The new number
    // goes into `claims_` before the call's task and count change: a thread late for the last
    // call, about to claim past its count, must not find the next call's larger count beside the
    // last call's number (it would run a task twice and miscount the tasks left, and the caller
    // would wait for good).
    calls_ += 1;
    claims_.store(calls_ << 32);
    task_ = &task;
    tasks_.store(tasks);
    error_ = nullptr;
    pending_.store(tasks);
    generation_.store((calls_ << 8) | (threads - 1));
    if (sleepers_.load() > 0) {
      std::lock_guard<std::mutex> guard(lock_);
      wake_.notify_all();
    }
    work(calls_);
    if (!watch([&] { return pending_.load() == 0; }, kSpin)) {
      std::unique_lock<std::mutex> guard(lock_);
      waiting_.store(true);
      done_.wait(guard, [&] { return pending_.load() == 0; });
      waiting_.store(false);
    }
    task_ = nullptr;
    if (error_) std::rethrow_exception(error_);
    return true;
  }

 private:
  // How long a thread watches for the next call. A thread that spins longer than the caller's
  // Python work between kernel calls takes processor time from the caller's own thread on a busy
  // or pinned machine (measured: about 12% less processor time per search, the same wall time).
  // So it spins briefly, then keeps looking while yielding its processor to whoever waits for it:
  // a processor left idle, above all a virtual one, is slow to come back (the hypervisor or the
  // power management takes it away), and a thread woken on it after a pause of some tens of
  // milliseconds ran a search's passes up to half again as slowly as one kept looking (measured at
  // 10^6 rows on three of eight virtual processors).
  static constexpr std::chrono::microseconds kSpin{100}, kYielding{20000};

  // Whether ready() became true while watching: first for `spin` looking without pause (100 us
  // covers the Python work between the kernel calls of a search), then for `yielding` handing the
  // processor to any other thread that waits for it between looks.
  template <class Ready>
  static bool watch(Ready &&ready, std::chrono::microseconds spin,
                    std::chrono::microseconds yielding = std::chrono::microseconds(0)) {
    // The pause tells the processor that this is a wait, so that it lends the core to the other
    // thread on it.
    const auto until = std::chrono::steady_clock::now() + spin;
    for (unsigned i = 0;; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if ((i & 63) == 0 && std::chrono::steady_clock::now() > until) break;
    }
    const auto yield_until = std::chrono::steady_clock::now() + yielding;
    for (unsigned i = 0; yielding.count() > 0; ++i) {
      if (ready()) return true;
      sched_yield();
      if ((i & 15) == 0 && std::chrono::steady_clock::now() > yield_until) break;
    }
    return ready();
  }

  // Runs the tasks of call `call` that are left, one at a time, until none is.
  void work(std::uint64_t call) {
    for (;;) {
      std::uint64_t c = claims_.load();
      if ((c >> 32) != (call & 0xffffffffu) || (c & 0xffffffffu) >= tasks_.load()) return;
      if (!claims_.compare_exchange_weak(c, c + 1)) continue;
      // The call cannot end before this task does, so its task and count are still the ones read.
      try {
        (*task_)(unsigned(c & 0xffffffffu));
      } catch (...) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!error_) error_ = std::current_exception();
      }
      if (pending_.fetch_sub(1) == 1 && waiting_.load()) {
        std::lock_guard<std::mutex> guard(lock_);
        done_.notify_one();
      }
    }
  }

  // Starts threads up to `count`; each waits for the calls after the present one.
  bool start(unsigned count) {
    try {
      handles_.reserve(count);
      while (threads_ < count) {
        std::thread thread([this, slot = threads_ + 1, now = generation_.load()] { serve(slot, now); });
        handles_.push_back(thread.native_handle());  // stays valid: the thread never ends
        thread.detach();
        ++threads_;
      }
    } catch (...) {
      return false;
    }
    return true;
  }

  // Puts the threads on the processors of the thread that calls. A thread starts on its starter's
  // processors; a caller narrowed to fewer since (os.sched_setaffinity, a scheduler) sizes its
  // calls to them, and its tasks must not run on the others.
  void follow_affinity() {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof(mine), &mine) != 0 || (pinned_ && CPU_EQUAL(&mine, &processors_))) return;
    for (pthread_t thread : handles_) pthread_setaffinity_np(thread, sizeof(mine), &mine);
    processors_ = mine;
    pinned_ = true;
  }

  void serve(unsigned slot, std::uint64_t seen) {
    for (;;) {
      if (!watch([&] { return generation_.load() != seen; }, kSpin, kYielding)) {
        std::unique_lock<std::mutex> guard(lock_);
        sleepers_.fetch_add(1);
        wake_.wait(guard, [&] { return generation_.load() != seen; });
        sleepers_.fetch_sub(1);
      }
      seen = generation_.load();
      if (slot > (seen & 0xff)) continue;
      work(seen >> 8);
    }
  }

  std::mutex busy_, lock_;
  std::condition_variable wake_, done_;
  const std::function<void(unsigned)> *task_ = nullptr;
  std::atomic<unsigned> tasks_{0};
  unsigned threads_ = 0;
  std::vector<pthread_t> handles_;  // under busy_, as the two below
  cpu_set_t processors_;            // the threads' processors, once pinned_
  bool pinned_ = false;
  std::uint64_t calls_ = 0;  // under busy_
  std::atomic<unsigned> pending_{0}, sleepers_{0};
  std::atomic<bool> waiting_{false};
  std::atomic<std::uint64_t> generation_{0}, claims_{0};
  std::exception_ptr error_;
};

}  // namespace

namespace {

// The process's workers. Never destroyed: they wait until the process ends. A child of fork
// has none of its parent's threads, and starts workers of its own.
Workers &workers_of_this_process() {
  WorkersSlot &slot = process_workers_slot();
  std::lock_guard<std::mutex> lock(slot.guard);
  if (slot.workers == nullptr || slot.owner != getpid()) {
    slot.workers = new Workers;
    slot.owner = getpid();
  }
  return *static_cast<Workers *>(slot.workers);
}

}  // namespace

void run_workers(unsigned tasks, unsigned threads, const std::function<void(unsigned)> &task) {
  if (tasks > 1 && threads > 1 && workers_of_this_process().run(tasks, threads, task)) return;
  for (unsigned w = 0; w < tasks; ++w) task(w);
}

}  // namespace quib::kernels
