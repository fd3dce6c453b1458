#pragma once

// The looks a file dialog takes at folders and names, made where waiting on a
// file system is harmless.

#include <QString>

#include <functional>

// Whether the file system behind a path answers now: a stat of it on a thread of
// its own, waited for at most timeoutMs. A file system that does not answer keeps
// that thread, not the caller's; a path still being asked about from an earlier
// call gets no second thread and counts as not answering. Where the answer comes
// after the wait gave up, `lateAnswer` runs on that thread once it does.
bool AnswersWithin(const QString &path, int timeoutMs, std::function<void()> lateAnswer = {});

// The longest name a new file in the folder may have, in bytes; -1 where the
// folder does not say.
long LongestNameIn(const QString &folder);

// The home folder of the user with this login name; empty where there is none.
QString HomeFolderOf(const QString &user);
