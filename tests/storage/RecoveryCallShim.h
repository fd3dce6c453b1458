#pragma once

// The calls the recovery copy makes on the names of one folder, in their order,
// and an unlink there that fails. fsync(), renameat() and unlinkat() are
// interposed at link time; everything else passes through unseen.
#ifdef __cplusplus
extern "C" {
#endif

// Starts a new journal of the calls on names in the folder (an existing path).
// An empty path stops it.
void WatchRecoveryCalls(const char *folder);
// The journal, one call a line: "fsync NAME" (a file, by the name it has at the
// moment), "fsync ." (the folder itself), "rename FROM TO", "unlink NAME".
// Returns the whole length; at most `size` - 1 bytes are copied, NUL-terminated.
unsigned long RecoveryCalls(char *journal, unsigned long size);
// Every unlink in the folder of a name ending in `suffix` fails with `error`
// (without removing it); an empty suffix stops that.
void FailRecoveryUnlinks(const char *suffix, int error);

#ifdef __cplusplus
}
#endif
