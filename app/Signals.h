#pragma once

// The process's answers to Unix signals, set once at start-up, before any save.

// A file-size limit then fails a write with EFBIG instead of killing the
// process, so a save meets it as an ordinary failed write.
void IgnoreFileSizeSignal();
