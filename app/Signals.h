#pragma once

#include <functional>

// The process's answers to Unix signals, set once at start-up, before any save.

// A file-size limit then fails a write with EFBIG instead of killing the
// process, so a save meets it as an ordinary failed write.
void IgnoreFileSizeSignal();

// Ends the user did not choose: SIGTERM, SIGHUP and SIGINT, and the display going
// away (Qt's platform plugin then ends the process itself, after its warning).
// Each runs `lastWrite` on the event thread first; a signal is then raised again with its
// default action, so that whoever sent it sees the process end by it.
//
// The handler only writes the signal's number into a pipe; the event loop reads it.
void InstallSessionSignals(std::function<void()> lastWrite);
