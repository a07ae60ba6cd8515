/*
 * Tests ActionPool, which runs submitted jobs on worker threads and runs jobs that share a key one
 * after another. When a job's deadline passes, the pool calls the job's timeout callback. The
 * fixture appends notes under a mutex and signals a condition variable, so a test can block until
 * a given number of jobs have reported. Each test ends its pool inside a block before it reads the
 * notes.
 */
#include "onebot/actions/action_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace guild {
namespace {

using namespace std::chrono_literals;

// What ran, in the order it finished, and gates that hold work back.
class ActionPoolTest : public ::testing::Test {
 protected:
  // notify_all wakes every WaitForNotes caller so it can recheck the count.
  void Note(const std::string& what) {
    std::lock_guard lock(mutex_);
    notes_.push_back(what);
    changed_.notify_all();
  }
  // Returns false if fewer than count notes arrive within 10 seconds, so a stuck pool fails the
  // test instead of hanging it.
  bool WaitForNotes(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return notes_.size() >= count; });
  }
  std::vector<std::string> Notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> notes_;
};

TEST_F(ActionPoolTest, ASlowActionHoldsBackOnlyThoseOfItsKey) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  {
    // With three workers, the lookup and c2 jobs can finish while c1's first job waits on the
    // gate.
    ActionPool pool({.workers = 3});
    const auto none = [](ActionJob&) {};
    pool.Submit(
        "c1",
        [&, opened](ActionJob&) {
          opened.wait();
          Note("c1 slow");
        },
        none);
    pool.Submit(
        "c1", [&](ActionJob&) { Note("c1 next"); }, none);
    pool.Submit(
        "", [&](ActionJob&) { Note("lookup"); }, none);
    pool.Submit(
        "c2", [&](ActionJob&) { Note("c2"); }, none);
    ASSERT_TRUE(WaitForNotes(2));
    const auto early = Notes();
    EXPECT_EQ(std::count(early.begin(), early.end(), "lookup"), 1);
    EXPECT_EQ(std::count(early.begin(), early.end(), "c2"), 1);
    // Opening the gate lets c1's slow job finish, and only then its second job runs.
    gate.set_value();
    ASSERT_TRUE(WaitForNotes(4));
  }
  const auto notes = Notes();
  // The second action of c1 waited for the first, whatever the free workers.
  EXPECT_EQ(std::vector<std::string>(notes.end() - 2, notes.end()),
            (std::vector<std::string>{"c1 slow", "c1 next"}));
}

TEST_F(ActionPoolTest, ADeadlineAnswersOnceAndAbandonsTheWork) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  {
    // One worker and a 200 ms deadline. Both c1 jobs pass their deadlines while the gate is shut,
    // so both timeouts fire first. The first job then sees Cancelled, and TakeAnswer fails because
    // the timeout already answered.
    ActionPool pool({.workers = 1, .deadline = 200ms});
    pool.Submit(
        "c1",
        [&, opened](ActionJob& job) {
          opened.wait();
          Note(job.Cancelled() ? "first cancelled" : "first went on");
          Note(job.TakeAnswer() ? "first answered" : "first silent");
        },
        [&](ActionJob&) { Note("first timeout"); });
    // Waits behind the first past its own deadline: it never runs.
    pool.Submit(
        "c1", [&](ActionJob&) { Note("second ran"); }, [&](ActionJob&) { Note("second timeout"); });
    ASSERT_TRUE(WaitForNotes(2));
    gate.set_value();
    ASSERT_TRUE(WaitForNotes(4));
  }
  auto notes = Notes();
  // The two timeouts can fire in either order, so only those first two notes are sorted.
  std::sort(notes.begin(), notes.begin() + 2);
  EXPECT_EQ(notes, (std::vector<std::string>{"first timeout", "second timeout", "first cancelled",
                                             "first silent"}));
}

TEST_F(ActionPoolTest, WorkInTimeIsNotTimedOut) {
  {
    // A 10 s deadline is never reached, so every TakeAnswer succeeds and no timeout runs, both
    // with the empty key and with "a".
    ActionPool pool({.workers = 2, .deadline = 10s});
    for (int n = 0; n < 20; ++n) {
      pool.Submit(
          n % 2 ? "a" : "", [&](ActionJob& job) { Note(job.TakeAnswer() ? "answered" : "lost"); },
          [&](ActionJob&) { Note("timeout"); });
    }
    ASSERT_TRUE(WaitForNotes(20));
  }
  EXPECT_EQ(Notes(), std::vector<std::string>(20, "answered"));
}

TEST_F(ActionPoolTest, SubmitAfterStopDoesNothing) {
  ActionPool pool({.workers = 1});
  // After Stop, Submit runs neither the job nor its timeout. The 50 ms sleep gives any job that
  // did start time to leave a note.
  pool.Stop();
  pool.Submit(
      "", [&](ActionJob&) { Note("ran"); }, [&](ActionJob&) { Note("timeout"); });
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(Notes().empty());
}

}  // namespace
}  // namespace guild
