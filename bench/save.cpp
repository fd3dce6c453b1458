// Saving a full script, 65,532 bytes in the real memo, beside the bare sequence
// a minimal Qt program needs for the same text: toPlainText() and a Latin-1
// conversion, write, fsync, rename, and fsync of the folder. Both write into
// the same folder, in turns, so the disk treats them alike.
//
// Target: the editor's save of a plain file (through a temporary file), with
// its lock and the check for another writer's change, within 1.2 times the
// bare sequence. The rewrite in place behind a copy of the old bytes (a file
// with a second name) is printed beside it.

#include "bench/Figures.h"
#include "components/TMemo.h"
#include "script/ScriptBuffer.h"
#include "storage/DiskFileStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kRounds = 41;
constexpr double kTarget = 1.2;

QByteArray fullScript()
{
    return scriptLines(ScriptBuffer::kCapacity).left(ScriptBuffer::kCapacity);
}

bool bareSave(const TMemo &memo, const QByteArray &folder)
{
    const QByteArray bytes = memo.toPlainText().toLatin1();
    const QByteArray temporary = folder + "/bare.tmp";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.constData(), (folder + "/bare.scr").constData()) == 0;
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0)
        ::close(dir);
    return ok;
}

// Microseconds, one entry a save.
using Figures = QList<double>;

template <typename Save> bool timeOnce(Figures &figures, Save save)
{
    QElapsedTimer clock;
    clock.start();
    const bool ok = save();
    figures.append(double(clock.nsecsElapsed()) / 1000);
    return ok;
}

void print(const char *what, const Figures &figures)
{
    const Spread f = spread(figures);
    std::printf("  %-38s median %7.1f us   min %7.1f   max %7.1f\n", what, f.median, f.min, f.max);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir(QDir::currentPath() + "/bench-save-XXXXXX");
    if (!dir.isValid())
        return 2;
    const QByteArray folder = QFile::encodeName(dir.path());
    TMemo memo;
    memo.setText(fullScript());
    if (memo.byteCount() != ScriptBuffer::kCapacity)
        return 2;
    // One store a file, as one window a file: each remembers what it saved
    // last, so that the check for another writer's change compares every byte.
    DiskFileStore plainFiles, linkedFiles;
    const ScriptBuffer buffer(memo, plainFiles), linkedBuffer(memo, linkedFiles);
    const QString plain = dir.filePath("plain.scr");
    const QString linked = dir.filePath("linked.scr");
    buffer.WriteTextToFile(plain);
    linkedBuffer.WriteTextToFile(linked);
    if (::link(QFile::encodeName(linked).constData(), (folder + "/second-name.scr").constData()))
        return 2;

    Figures bare, save, inPlace;
    try {
        for (int round = -1; round < kRounds; ++round) { // round -1 warms up
            Figures b, s, p;
            if (!timeOnce(b, [&] { return bareSave(memo, folder); }))
                return 2;
            // As the window saves: the change check first, then the save.
            const bool unchanged = timeOnce(s,
                                            [&] {
                                                if (plainFiles.changedOnDisk(plain))
                                                    return false;
                                                buffer.WriteTextToFile(plain);
                                                return true;
                                            }) &&
                                   timeOnce(p, [&] {
                                       if (linkedFiles.changedOnDisk(linked))
                                           return false;
                                       linkedBuffer.WriteTextToFile(linked);
                                       return true;
                                   });
            if (!unchanged)
                return 2;
            if (round >= 0) {
                bare += b;
                save += s;
                inPlace += p;
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "save failed: %s\n", e.what());
        return 2;
    }

    QFile written(plain);
    if (!written.open(QIODevice::ReadOnly) || written.readAll() != memo.text())
        return 2;
    const double ratio = spread(save).median / spread(bare).median;
    std::printf("saving %lld bytes from the memo, %d rounds:\n", qlonglong(memo.byteCount()),
                kRounds);
    print("bare toPlainText+write+fsync+rename", bare);
    print("save through a temporary file", save);
    print("save in place behind a copy", inPlace);
    std::printf("  temporary file / bare %.3f (target <= %.2f), in place / bare %.3f\n", ratio,
                kTarget, spread(inPlace).median / spread(bare).median);
    return ratio <= kTarget ? 0 : 1;
}
