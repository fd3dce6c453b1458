#pragma once

#include "storage/ExistingFile.h"
#include "storage/SaveJob.h"

// The old file rewritten in place, so that it keeps its inode and everything
// the inode has, behind a synced copy of its old bytes that puts them back
// when the rewrite fails. Returns only when the new bytes are in place.
void RewriteInPlace(const SaveJob &job, ExistingFile &file);
