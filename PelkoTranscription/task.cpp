/*
 * Runs a body on a jthread and lets any number of shared handles cancel it and wait for it.
 * Completion lives in a Done record shared by the thread and the Task, so waiting never touches
 * the thread object. trySpawn wraps spawn and turns a failed thread start, a failed allocation or
 * a refusal by the test hook into null. sleepFor waits on a boot-time timer descriptor and an
 * eventfd that a stop_callback writes. When a descriptor can't be made or poll fails, it falls
 * back to a timed wait on a condition variable.
 */
#include "PelkoTranscription/task.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <new>
#include <system_error>

namespace pelko::transcription {

std::shared_ptr<Task> Task::spawn(std::function<void(std::stop_token)> body) {
  std::shared_ptr<Task> task(new Task());
  // The thread never touches the Task itself: the last handle may go away on
  // this very thread while the body's captures are being released.
  task->thread_ =
      std::jthread([done = task->done_, body = std::move(body)](std::stop_token stop) mutable {
        body(stop);
        // Releasing the body before setting done means that wait returns only after every capture
        // has been freed.
        body = nullptr;
        {
          std::lock_guard lock(done->mutex);
          done->done = true;
        }
        done->changed.notify_all();
      });
  return task;
}

namespace {

std::mutex spawnFailuresLock;
std::function<bool(std::string_view)>& spawnFailures() {
  // Allocated and never deleted, so the hook stays usable regardless of the order of static
  // destruction.
  static auto* fails = new std::function<bool(std::string_view)>();
  return *fails;
}

}  // namespace

std::shared_ptr<Task> Task::trySpawn(std::function<void(std::stop_token)> body,
                                     std::string_view purpose) {
  {
    std::lock_guard lock(spawnFailuresLock);
    // The hook is called under the mutex. An empty hook refuses nothing.
    if (spawnFailures() && spawnFailures()(purpose)) return nullptr;
  }
  try {
    return spawn(std::move(body));
  } catch (const std::system_error&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void Task::failSpawnsForTesting(std::function<bool(std::string_view purpose)> fails) {
  std::lock_guard lock(spawnFailuresLock);
  spawnFailures() = std::move(fails);
}

Task::~Task() {
  // Joining from the task's own thread would deadlock. Detaching lets the thread finish by itself,
  // and its lambda uses only `done` and `body`, never the Task.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  }
  // Otherwise std::jthread requests the stop and joins.
}

void Task::cancel() {
  thread_.request_stop();
}

bool Task::isCancelled() const {
  return thread_.get_stop_token().stop_requested();
}

void Task::wait() {
  std::unique_lock lock(done_->mutex);
  done_->changed.wait(lock, [&] { return done_->done; });
}

bool Task::waitFor(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(done_->mutex);
  return done_->changed.wait_for(lock, timeout, [&] { return done_->done; });
}

bool Task::isDone() const {
  std::lock_guard lock(done_->mutex);
  return done_->done;
}

namespace {

// Fallback when no timer descriptor can be had: the monotonic clock.
bool sleepMonotonic(std::stop_token stop, std::chrono::nanoseconds duration) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // The predicate never holds, so the wait lasts until the duration passes or a stop is requested.
  return !cv.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace

bool sleepFor(std::stop_token stop, std::chrono::nanoseconds duration) {
  if (stop.stop_requested()) return false;
  // A zero or negative duration counts as fully slept. A zero it_value would also disarm the
  // timer, so it never reaches timerfd_settime.
  if (duration <= std::chrono::nanoseconds::zero()) return true;

  int timer = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
  if (timer < 0) return sleepMonotonic(stop, duration);
  int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    close(timer);
    return sleepMonotonic(stop, duration);
  }
  itimerspec timer_value{};
  // Whole seconds and the remainder: 1500 ms, which is 1'500'000'000 ns, gives 1 s and 500'000'000
  // ns. it_interval stays zero, so the timer fires once.
  timer_value.it_value.tv_sec = static_cast<time_t>(duration.count() / 1'000'000'000);
  timer_value.it_value.tv_nsec = static_cast<long>(duration.count() % 1'000'000'000);
  if (timerfd_settime(timer, 0, &timer_value, nullptr) != 0) {
    close(wake);
    close(timer);
    return sleepMonotonic(stop, duration);
  }
  enum { kWaiting, kElapsed, kCancelled, kFailed } outcome = kWaiting;
  {
    // Runs on the cancelling thread (or here, if already cancelled); its
    // destructor waits for a running callback, so `wake` outlives it.
    std::stop_callback onStop(stop, [wake] {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
    });
    // The wake descriptor is checked first, so when both are ready at once, cancellation wins.
    pollfd fds[2] = {{timer, POLLIN, 0}, {wake, POLLIN, 0}};
    while (outcome == kWaiting) {
      int n = poll(fds, 2, -1);
      // A signal that interrupts poll is not an outcome, so the poll is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        outcome = kFailed;
      } else if (fds[1].revents) {
        outcome = kCancelled;
      } else if (fds[0].revents) {
        outcome = kElapsed;
      }
    }
  }
  // Both descriptors are closed only after the stop_callback has been destroyed at the end of the
  // block.
  close(wake);
  close(timer);
  if (outcome == kFailed) return sleepMonotonic(stop, duration);
  // A stop requested just as the timer fired still returns false.
  return outcome == kElapsed && !stop.stop_requested();
}

}  // namespace pelko::transcription
