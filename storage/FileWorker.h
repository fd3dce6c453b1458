#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The window's file work, done one job after another on a thread of its own:
// a file system that stops answering holds up that thread, never the window's.
// Jobs run in the order they came, so a command's steps keep theirs. A job's
// failure is kept and rethrown by whoever waits for it: nothing crosses the
// worker's end.
class FileWorker
{
public:
    using Work = std::function<void()>;

    // One job as its sender sees it.
    class Job
    {
    public:
        bool ended() const;
        // Waits up to timeoutMs (negative: for as long as it takes); true once ended.
        bool waitUntilEnded(int timeoutMs) const;
        // Once ended: rethrows what the work threw, if anything.
        void rethrowFailure() const;

    private:
        friend class FileWorker;
        mutable std::mutex m_mutex;
        mutable std::condition_variable m_done;
        bool m_ended = false;
        std::exception_ptr m_failure;
        Work m_work;
        std::function<void()> m_onEnd;
    };

    FileWorker() = default;
    // Ends the thread once it is idle; a thread that a file system still holds
    // is left to end with the process.
    ~FileWorker();
    FileWorker(const FileWorker &) = delete;
    FileWorker &operator=(const FileWorker &) = delete;

    // Queues the work; `onEnd` runs on the worker once the work has ended (it is
    // how a waiting thread learns of it). The thread starts with the first job;
    // where none can be had, EOutOfMemory.
    std::shared_ptr<Job> start(Work work, std::function<void()> onEnd = {});

    // The one worker of the process, for the window's files.
    static FileWorker &forWindow();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Job>> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};
