#include "storage/RecoveryCopy.h"

#include "storage/FileIo.h"
#include "storage/FileLock.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using namespace RecoveryNames;

constexpr auto kRetry = std::chrono::seconds(1);
// How long the end of the owner waits for the workers before it leaves them.
constexpr auto kEndWait = std::chrono::milliseconds(1000);

// Runs the work on a thread of its own and waits for it no longer than `limit`: a
// disk or folder that does not answer holds up that thread, never the caller. False
// where no thread could be had.
bool runForAtMost(std::chrono::milliseconds limit, std::function<void()> work)
{
    struct Outcome
    {
        std::mutex mutex;
        std::condition_variable done;
        bool ended = false;
    };
    auto outcome = std::make_shared<Outcome>();
    try {
        std::thread([work = std::move(work), outcome]() noexcept {
            try {
                work();
            } catch (...) {
                // Out of memory, mostly: what was there before stays.
            }
            try {
                std::lock_guard lock(outcome->mutex);
                outcome->ended = true;
            } catch (...) {
                // The wait below ends by its clock.
            }
            outcome->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return false;
    }
    std::unique_lock lock(outcome->mutex);
    outcome->done.wait_for(lock, limit, [&] { return outcome->ended; });
    return true;
}

} // namespace

QString RecoveryFolder()
{
    const QByteArray path = StateFolderPath();
    return path.isEmpty() ? QString() : QDir::cleanPath(QFile::decodeName(path));
}

struct RecoveryCopy::Shared
{
    struct Job
    {
        bool write = false;
        RecoveryText content;
        quint64 serial = 0;
    };
    enum class Sync { None, BeforeName, AfterName };

    // The jobs; held only for moments, never while the disk is waited for.
    std::mutex jobs;
    std::condition_variable wake;
    std::condition_variable idle;
    std::optional<Job> quick;   // for the first writer: the newest text, or a removal
    std::optional<Job> durable; // for the second: what the first has put in place
    bool quickBusy = false;
    bool durableBusy = false;
    bool quickRetrying = false;
    bool durableRetrying = false;
    bool stop = false;
    bool quickEnded = false; // the second ends only after the first: it may hand over more
    int running = 0;
    quint64 numbered = 0;
    QByteArray shownId;

    // Where the copy goes: found out on the first thread that needs it, never on
    // the window's (a look at a folder can wait as long as its file system).
    std::mutex placing;
    bool placed = false;
    RecoveryCopy::Place place;
    std::atomic_bool nowhere = false;   // placed, and no folder for a copy
    std::atomic_bool lockTaken = false; // ID.lock held: there may be a copy to remove

    // With `placing` held.
    void settle()
    {
        if (placed)
            return;
        const QByteArray wanted = QFile::encodeName(place.wanted);
        OpenPrivateFolder(wanted, false, &place.trouble);
        if (place.trouble == FolderTrouble::None) {
            place.used = place.wanted;
        } else {
            const QByteArray spare = SpareFolderPath();
            FolderTrouble spareTrouble = FolderTrouble::NoHome;
            if (!spare.isEmpty() && spare != wanted)
                OpenPrivateFolder(spare, false, &spareTrouble);
            if (spareTrouble == FolderTrouble::None)
                place.used = QFile::decodeName(spare);
        }
        placed = true;
        nowhere = place.used.isEmpty();
    }

    RecoveryCopy::Place settledPlace()
    {
        std::lock_guard lock(placing);
        settle();
        return place;
    }

    // The names in the folder; held while one changes, never while bytes are
    // written or synced.
    std::mutex files;
    QByteArray folder; // empty: nowhere to keep a copy
    bool folderKnown = false;
    std::shared_ptr<FileDescriptor> folderFd = std::make_shared<FileDescriptor>();
    QByteArray id;
    FileDescriptor lock;
    quint64 freshSerial = 0;
    quint64 copySerial = 0;
    quint64 voidUpTo = 0; // jobs up to this one were removed or belong to another id

    bool settled() const
    {
        return !quickBusy && !durableBusy && (!quick || quickRetrying) &&
               (!durable || durableRetrying);
    }

    // With `files` held.
    bool openFolder()
    {
        if (folderFd->valid())
            return true;
        if (!folderKnown) {
            folder = QFile::encodeName(settledPlace().used);
            folderKnown = true;
        }
        if (folder.isEmpty())
            return false;
        FolderTrouble trouble;
        FileDescriptor fd = OpenPrivateFolder(folder, true, &trouble);
        if (!fd.valid())
            return false;
        folderFd = std::make_shared<FileDescriptor>(std::move(fd));
        return true;
    }

    // With `files` held.
    bool takeLock()
    {
        if (lock.valid())
            return true;
        for (int tries = 0; tries < 3; ++tries) {
            if (TakeLockFile(folderFd->get(), id + kLockSuffix, true, &lock) == LockFile::Held) {
                lockTaken = true;
                return true;
            }
            id = NewId();
            std::lock_guard shown(jobs);
            shownId = id;
        }
        return false;
    }

    // `named` learns the moment the text has its name, before any sync.
    bool put(const Job &job, const QByteArray &suffix, Sync sync,
             const std::function<void()> &named = {})
    {
        std::shared_ptr<FileDescriptor> folderNow;
        QByteArray idNow;
        {
            std::lock_guard names(files);
            if (job.serial <= voidUpTo)
                return true;
            if (!openFolder() || !takeLock())
                return false;
            folderNow = folderFd;
            idNow = id;
        }
        const int dir = folderNow->get();
        const QByteArray temporary = idNow + kTemporaryMark + NewId();
        FileDescriptor fd(::openat(dir, temporary.constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                                   0600));
        if (!fd.valid())
            return false;
        bool written = WriteAll(fd.get(), EncodeRecoveryText(job.content, job.serial)) &&
                       (sync != Sync::BeforeName || SyncFile(fd.get()));
        {
            std::lock_guard names(files);
            quint64 &done = suffix == kFreshSuffix ? freshSerial : copySerial;
            // Overtaken by a newer text, a removal or an adopted copy: nothing to name.
            if (!written || job.serial <= voidUpTo || job.serial <= done || idNow != id) {
                ::unlinkat(dir, temporary.constData(), 0);
                return written;
            }
            if (::renameat(dir, temporary.constData(), dir, (idNow + suffix).constData()) != 0) {
                ::unlinkat(dir, temporary.constData(), 0);
                return false;
            }
            done = job.serial;
            // The synced copy holds it now: a fresh one as old is no more than a
            // file a power cut could spoil.
            if (suffix == kCopySuffix && freshSerial <= done)
                ::unlinkat(dir, (idNow + kFreshSuffix).constData(), 0);
        }
        if (named)
            named();
        if (sync == Sync::None)
            return true;
        if (sync == Sync::AfterName)
            written = SyncFile(fd.get());
        return SyncFile(dir) && written;
    }

    bool removeNames(const Job &job)
    {
        std::lock_guard names(files);
        voidUpTo = std::max(voidUpTo, job.serial);
        if (!lock.valid())
            return true;
        bool removed = true;
        for (const QByteArray &suffix : {kFreshSuffix, kCopySuffix}) {
            if (::unlinkat(folderFd->get(), (id + suffix).constData(), 0) != 0 && errno != ENOENT)
                removed = false;
        }
        return removed;
    }

    bool syncFolder()
    {
        std::shared_ptr<FileDescriptor> folderNow;
        {
            std::lock_guard names(files);
            folderNow = folderFd;
        }
        return !folderNow->valid() || SyncFile(folderNow->get());
    }

    bool perform(const Job &job, bool durableOne)
    {
        try {
            if (durableOne)
                return job.write ? put(job, kCopySuffix, Sync::BeforeName) : syncFolder();
            return job.write ? put(job, kFreshSuffix, Sync::None) : removeNames(job);
        } catch (...) {
            // Out of memory, mostly: tried again like a full disk.
            return false;
        }
    }

    // A worker's whole life: nothing it meets ends the process at the thread's end.
    void work(bool durableOne) noexcept
    {
        try {
            run(durableOne);
        } catch (...) {
            // Only the jobs' own lock can have failed; the end is told as far as it can be.
            try {
                std::lock_guard lock(jobs);
                if (!durableOne)
                    quickEnded = true;
                --running;
            } catch (...) {
            }
            wake.notify_all();
            idle.notify_all();
        }
    }

    // One worker's loop: the first puts each text in place at once and hands it
    // to the second, which makes it durable.
    void run(bool durableOne)
    {
        std::optional<Job> &mine = durableOne ? durable : quick;
        bool &busy = durableOne ? durableBusy : quickBusy;
        bool &retrying = durableOne ? durableRetrying : quickRetrying;
        std::unique_lock lock(jobs);
        const auto ending = [&] { return stop && (!durableOne || quickEnded); };
        for (;;) {
            wake.wait(lock, [&] { return ending() || mine; });
            if (!mine)
                break;
            Job job = std::move(*mine);
            mine.reset();
            busy = true;
            lock.unlock();
            const bool done = perform(job, durableOne);
            lock.lock();
            busy = false;
            if (done && !durableOne && (!durable || durable->serial < job.serial)) {
                durable = std::move(job);
                wake.notify_all();
            } else if (!done && !mine && !stop) {
                const quint64 failed = job.serial;
                mine = std::move(job);
                retrying = true;
                idle.notify_all();
                wake.wait_for(lock, kRetry,
                              [&] { return stop || !mine || mine->serial != failed; });
                retrying = false;
                continue;
            }
            idle.notify_all();
        }
        if (!durableOne) {
            quickEnded = true;
            wake.notify_all();
        }
        --running;
        idle.notify_all();
    }
};

RecoveryCopy::RecoveryCopy(const QString &folder) : m_shared(std::make_shared<Shared>())
{
    // Nothing is looked at here: the window's thread builds the copy.
    m_shared->place.wanted = folder;
    m_shared->id = NewId();
    m_shared->shownId = m_shared->id;
}

RecoveryCopy::~RecoveryCopy()
{
    Shared &shared = *m_shared;
    bool ended;
    {
        std::unique_lock lock(shared.jobs);
        shared.stop = true;
        shared.wake.notify_all();
        ended = shared.idle.wait_for(lock, kEndWait, [&] { return shared.running == 0; });
    }
    for (std::thread *worker : {&m_quick, &m_durable}) {
        if (!worker->joinable())
            continue;
        // A disk that does not answer keeps a worker; it ends with the process.
        if (ended)
            worker->join();
        else
            worker->detach();
    }
    if (!ended || !shared.lockTaken)
        return;
    // The lock file goes, on a thread of its own that is waited for no longer
    // than the workers were: the editor's end never waits for a folder that does
    // not answer. Its descriptors close with the last hold of them.
    runForAtMost(kEndWait, [held = m_shared] {
        std::lock_guard files(held->files);
        if (held->lock.valid())
            ::unlinkat(held->folderFd->get(), (held->id + kLockSuffix).constData(), 0);
    });
}

QString RecoveryCopy::id() const
{
    std::lock_guard lock(m_shared->jobs);
    return QString::fromLatin1(m_shared->shownId);
}

QString RecoveryCopy::filePath() const
{
    return place().used + u'/' + id() + QString::fromLatin1(kCopySuffix);
}

RecoveryCopy::Place RecoveryCopy::place() const
{
    return m_shared->settledPlace();
}

QList<QByteArray> RecoveryCopy::searchedFolders() const
{
    QList<QByteArray> folders{QFile::encodeName(m_shared->place.wanted)};
    const QByteArray spare = SpareFolderPath();
    if (!spare.isEmpty() && !folders.contains(spare))
        folders.append(spare);
    return folders;
}

bool RecoveryCopy::startWorkers()
{
    // The threads come with the first text to write: a start with nothing
    // unsaved costs nothing. One that cannot be started (the process has used
    // up its threads) is asked for again with the next text; the second is
    // started only once the first runs, which ends before it.
    for (const bool durableOne : {false, true}) {
        std::thread &worker = durableOne ? m_durable : m_quick;
        if (worker.joinable())
            continue;
        {
            std::lock_guard lock(m_shared->jobs);
            ++m_shared->running;
        }
        try {
            worker = std::thread([shared = m_shared, durableOne] { shared->work(durableOne); });
        } catch (const std::system_error &) {
            std::lock_guard lock(m_shared->jobs);
            --m_shared->running;
            return false;
        }
    }
    return true;
}

bool RecoveryCopy::submit(bool write, RecoveryText content)
{
    if (m_shared->nowhere)
        return true;
    if (!write && !m_quick.joinable()) {
        // Nothing was ever written without the lock, which comes with the workers.
        if (!m_shared->lockTaken)
            return true;
    }
    {
        std::lock_guard lock(m_shared->jobs);
        m_shared->quick = Shared::Job{write, std::move(content), ++m_shared->numbered};
    }
    const bool running = startWorkers();
    m_shared->wake.notify_all();
    return running;
}

bool RecoveryCopy::write(RecoveryText content)
{
    return submit(true, std::move(content));
}

bool RecoveryCopy::remove()
{
    return submit(false, {});
}

bool RecoveryCopy::last(bool write, RecoveryText content)
{
    if (m_shared->nowhere)
        return false;
    Shared::Job job{write, std::move(content), 0};
    {
        std::lock_guard lock(m_shared->jobs);
        job.serial = ++m_shared->numbered;
        m_shared->quick.reset();
    }
    // On a thread of its own, so that a disk that does not answer holds up
    // neither this thread nor the end; a worker stuck on the disk need not be
    // waited for either. Without a thread for it, the copy written last stays.
    const auto named = std::make_shared<std::atomic_bool>(false);
    const bool started = runForAtMost(
        std::chrono::milliseconds(kLastWriteMs), [shared = m_shared, job = std::move(job), named] {
            if (job.write) {
                shared->put(job, kFreshSuffix, Shared::Sync::AfterName,
                            [&named] { *named = true; });
            } else if (shared->removeNames(job)) {
                *named = true;
                shared->syncFolder();
            }
        });
    return started && *named;
}

bool RecoveryCopy::writeNow(RecoveryText content)
{
    return last(true, std::move(content));
}

bool RecoveryCopy::removeNow()
{
    if (!m_shared->lockTaken)
        return true;
    return last(false, {});
}

void RecoveryCopy::adopt(LeftRecoveryCopy &&left)
{
    Shared &shared = *m_shared;
    quint64 serial;
    {
        std::lock_guard lock(shared.jobs);
        shared.quick.reset();
        shared.durable.reset();
        // Numbered on from the left copy's count, so that the newer of its two
        // files is still told by it.
        shared.numbered = std::max(shared.numbered, left.m_serial) + 1;
        serial = shared.numbered;
        shared.shownId = left.m_id;
    }
    std::lock_guard files(shared.files);
    if (shared.lock.valid()) {
        for (const QByteArray &suffix : {kFreshSuffix, kCopySuffix, kLockSuffix})
            ::unlinkat(shared.folderFd->get(), (shared.id + suffix).constData(), 0);
    }
    shared.voidUpTo = serial;
    shared.freshSerial = 0;
    shared.copySerial = 0;
    shared.id = left.m_id;
    shared.lock = std::move(left.m_lock);
    shared.lockTaken = shared.lock.valid();
    {
        std::lock_guard lock(shared.placing);
        shared.settle();
        shared.place.used = QFile::decodeName(left.m_folder);
        shared.nowhere = false;
    }
    shared.folder = left.m_folder;
    shared.folderKnown = true;
    shared.folderFd = std::make_shared<FileDescriptor>();
    shared.openFolder();
}

bool RecoveryCopy::waitUntilIdle(int timeoutMs)
{
    std::unique_lock lock(m_shared->jobs);
    return m_shared->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return m_shared->settled(); });
}
