#pragma once

#include "storage/ExistingFile.h"
#include "storage/SaveJob.h"

// A file that does not exist yet: written whole under a temporary name, then
// given its name, never replacing one that appeared meanwhile.
void SaveNewFile(const SaveJob &job);

// The old file replaced by a new one that carries everything it had. False,
// with the old file untouched, where a new file cannot be what the old one
// was or cannot take its name.
bool ReplaceThroughNewFile(const SaveJob &job, const ExistingFile &old);
