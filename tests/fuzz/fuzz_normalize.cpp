// Any file's bytes: the text holds CR and LF only as CR LF pairs, no NUL, and is
// at most twice as long as the file.
#include "script/ScriptBuffer.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView file(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray text = NormalizeLineBreaks(file);
    FUZZ_CHECK(text.size() <= 2 * file.size());
    FUZZ_CHECK(!text.contains('\0'));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r')
            FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
        if (text[i] == '\n')
            FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
    }
    // Normalizing again changes nothing.
    FUZZ_CHECK(NormalizeLineBreaks(text) == text);
    return 0;
}
