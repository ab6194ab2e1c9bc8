// The job thread under the windows: created suspended, held only at its
// checkpoints, asked to end, never waiting for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/jobs/worker_thread.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;

// Counts records through the pause gate until told to stop.
class CountingJob : public JobThread {
  public:
    // The stop belongs in this destructor and not just in a base class: Execute uses the members
    // below, and they are gone by the time a base destructor runs.
    ~CountingJob() override {
        Terminate();
        WaitFor(10s);
    }
    std::atomic<int> records{0};
    std::atomic<bool> ran{false};
    std::atomic<bool> got_reply{false};
    // A plain bool will do, as it is set before Resume starts the thread; the atomics are shared
    // while the job runs.
    bool wait_reply = false;
    std::atomic<bool> finished_callback{false};

  protected:
    void Execute() override {
        ran = true;
        // The assignment is meant: it keeps the answer for the test to read. Without a reply the
        // job leaves before its first record.
        if (wait_reply && !(got_reply = WaitForStartConfirmation(10s)))
            return;
        // The checkpoint is both the place where a suspended job is held and the signal to end,
        // which it gives by returning false.
        while (Control().checkpoint()) {
            ++records;
            std::this_thread::sleep_for(100us);
        }
    }
};

// Polls about once a millisecond, up to 5000 times, so a condition that never comes fails the test
// instead of hanging it.
bool Eventually(const std::function<bool()>& f) {
    for (int i = 0; i < 5000; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(JobThreadTest, CreatedSuspendedStartedByResume) {
    CountingJob job;
    EXPECT_TRUE(job.Suspended());
    EXPECT_FALSE(job.Started());
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(job.ran);
    job.Resume();
    EXPECT_TRUE(job.Started());
    EXPECT_FALSE(job.Suspended());
    ASSERT_TRUE(Eventually([&] { return job.records > 3; }));
    job.Terminate();
    EXPECT_TRUE(job.WaitFor(5s));
    EXPECT_TRUE(job.Finished());
}

TEST(JobThreadTest, SuspendHoldsAtTheGateUntilResumedOrTerminated) {
    CountingJob job;
    job.SetOnFinished([&] { job.finished_callback = true; });
    job.Resume();
    ASSERT_TRUE(Eventually([&] { return job.records > 0; }));
    job.Suspend();
    EXPECT_TRUE(job.Suspended());
    // Suspend is a request, and the job may still count until its next checkpoint. Reading the
    // count before it rests could catch one record too few.
    ASSERT_TRUE(Eventually([&] { return job.Control().resting(); }));
    const int held = job.records;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(job.records, held);
    job.Resume();
    ASSERT_TRUE(Eventually([&] { return job.records > held; }));
    job.Suspend();
    ASSERT_TRUE(Eventually([&] { return job.Control().resting(); }));
    job.Terminate();  // wakes the held job
    EXPECT_TRUE(job.WaitFor(5s));
    EXPECT_TRUE(job.finished_callback);
}

TEST(JobThreadTest, TheWaitForAnAnswerEndsOnTheAnswerOrOnTerminate) {
    {
        CountingJob job;
        job.wait_reply = true;
        job.Resume();
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(job.records, 0);
        job.ConfirmStart();
        ASSERT_TRUE(Eventually([&] { return job.records > 0; }));
        EXPECT_TRUE(job.got_reply);
        job.Terminate();
        EXPECT_TRUE(job.WaitFor(5s));
    }
    {
        CountingJob job;
        job.wait_reply = true;
        job.Resume();
        std::this_thread::sleep_for(5ms);
        job.Terminate();
        // This wait is shorter than the job's own 10 s wait for an answer, so it succeeds through
        // Terminate and not because that wait ran out.
        EXPECT_TRUE(job.WaitFor(5s));
        EXPECT_FALSE(job.got_reply);
        EXPECT_EQ(job.records, 0);
    }
}

TEST(JobThreadTest, ATerminatedJobThatNeverRanIsNotStarted) {
    CountingJob job;
    job.Terminate();
    job.Resume();
    EXPECT_FALSE(job.Started());
    // Waiting on a job that never started returns true and does not run into the time limit.
    EXPECT_TRUE(job.WaitFor(1s));
    EXPECT_FALSE(job.ran);
}

TEST(JobThreadTest, DestroyingARunningJobStopsIt) {
    auto job = std::make_unique<CountingJob>();
    job->Resume();
    ASSERT_TRUE(Eventually([&] { return job->records > 0; }));
    job->Suspend();
    job.reset();  // must not hang on the held job
    SUCCEED();
}

}  // namespace
}  // namespace tarvel
