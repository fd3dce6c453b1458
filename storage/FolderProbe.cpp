/*
 * Bounds the wait on a slow file system by running stat on a detached thread, and looks up name
 * limits and home folders directly. Caller and thread meet in a shared Probe guarded by g_mutex:
 * the thread sets `ended`, the caller sets `givenUp`. A path stays in g_probes just while its stat
 * runs, so a later call can ask afresh.
 */
#include "storage/FolderProbe.h"

#include <QFile>
#include <QHash>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Probe
{
    bool ended = false;
    bool givenUp = false;
    std::vector<std::function<void()>> lateAnswers;
};

std::mutex g_mutex;
std::condition_variable g_answered;
// The paths being asked about now.
QHash<QByteArray, std::shared_ptr<Probe>> g_probes;

} // namespace

bool AnswersWithin(const QString &path, int timeoutMs, std::function<void()> lateAnswer)
{
    const QByteArray name = QFile::encodeName(path);
    std::unique_lock lock(g_mutex);
    if (const std::shared_ptr<Probe> asked = g_probes.value(name)) {
        if (lateAnswer)
            asked->lateAnswers.push_back(std::move(lateAnswer));
        return false;
    }
    auto probe = std::make_shared<Probe>();
    g_probes.insert(name, probe);
    try {
        std::thread([name, probe] {
            // The result is ignored: an error such as ENOENT is an answer too.
            struct stat info;
            ::stat(name.constData(), &info);
            std::vector<std::function<void()>> late;
            {
                std::lock_guard done(g_mutex);
                probe->ended = true;
                g_probes.remove(name);
                if (probe->givenUp)
                    late = std::move(probe->lateAnswers);
            }
            g_answered.notify_all();
            // Run after g_mutex is released, so an answer may itself call AnswersWithin without
            // deadlock.
            for (const std::function<void()> &answer : late) {
                try {
                    answer();
                } catch (...) {
                    // Nobody waits for it any more: a late answer is only a courtesy.
                }
            }
        }).detach();
    } catch (const std::system_error &) {
        // No thread to spare: nothing is known, so nothing is risked.
        g_probes.remove(name);
        return false;
    }
    // Waiting releases g_mutex, which the thread needs to finish. The predicate matters because
    // g_answered is shared: a wake-up may be for another path.
    if (g_answered.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return probe->ended; }))
        return true;
    // Still under the lock, so the thread cannot end between the timeout and this mark and miss
    // the late answer.
    probe->givenUp = true;
    if (lateAnswer)
        probe->lateAnswers.push_back(std::move(lateAnswer));
    return false;
}

long LongestNameIn(const QString &folder)
{
    return ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
}

QString HomeFolderOf(const QString &user)
{
    const QByteArray login = user.toLocal8Bit();
    const passwd *entry = ::getpwnam(login.constData());
    return entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
}
