#include "storage/FileWorker.h"

#include "script/ScriptError.h"

#include <chrono>
#include <system_error>

bool FileWorker::Job::ended() const
{
    std::lock_guard lock(m_mutex);
    return m_ended;
}

bool FileWorker::Job::waitUntilEnded(int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    if (timeoutMs < 0) {
        m_done.wait(lock, [this] { return m_ended; });
        return true;
    }
    return m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_ended; });
}

void FileWorker::Job::rethrowFailure() const
{
    std::exception_ptr failure;
    {
        std::lock_guard lock(m_mutex);
        failure = m_failure;
    }
    if (failure)
        std::rethrow_exception(failure);
}

FileWorker::~FileWorker()
{
    bool idle;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        idle = !m_busy && m_queue.empty();
    }
    m_wake.notify_all();
    if (!m_thread.joinable())
        return;
    if (idle)
        m_thread.join();
    else
        m_thread.detach();
}

std::shared_ptr<FileWorker::Job> FileWorker::start(Work work, std::function<void()> onEnd)
{
    auto job = std::make_shared<Job>();
    job->m_work = std::move(work);
    job->m_onEnd = std::move(onEnd);
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error &) {
                // No thread to be had: the system is out of what threads take.
                throw EOutOfMemory(ErrorText::outOfMemory);
            }
        }
        m_queue.push_back(job);
    }
    m_wake.notify_all();
    return job;
}

FileWorker &FileWorker::forWindow()
{
    // Never destroyed: at the process's end the thread may still be held by a
    // file system, and a worker destroyed under it would be used after its end.
    static FileWorker *const worker = new FileWorker;
    return *worker;
}

void FileWorker::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        std::shared_ptr<Job> job = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            job->m_work();
        } catch (...) {
            failure = std::current_exception();
        }
        // What the work held goes here, on the worker: closing a file can wait
        // on its file system too.
        job->m_work = nullptr;
        std::function<void()> onEnd = std::move(job->m_onEnd);
        {
            std::lock_guard done(job->m_mutex);
            job->m_ended = true;
            job->m_failure = std::move(failure);
        }
        job->m_done.notify_all();
        if (onEnd) {
            try {
                onEnd();
            } catch (...) {
                // The waiter also sees ended().
            }
        }
        lock.lock();
        m_busy = false;
    }
}
