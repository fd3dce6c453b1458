#pragma once

#include <QString>

#include <exception>

// Where a failure was raised. Not std::source_location: Debian's clang 14, which
// builds the fuzzers, lacks it with GCC's library; both compilers have these builtins.
struct CodeLocation
{
    const char *file = "";
    int line = 0;
    const char *function = "";

    static constexpr CodeLocation current(const char *file = __builtin_FILE(),
                                          int line = __builtin_LINE(),
                                          const char *function = __builtin_FUNCTION())
    {
        return CodeLocation{file, line, function};
    }
};

// A failure of the editor: a kind (the class name the user never sees) and the
// German message the error box shows. Thrown, never returned.
class EScriptError : public std::exception
{
public:
    const char *what() const noexcept override { return m_what.constData(); }
    QString message() const { return m_message; }
    virtual const char *kind() const noexcept = 0;
    // Where the failure was raised, for the fatal box.
    const CodeLocation &location() const noexcept { return m_location; }

protected:
    EScriptError(QString message, CodeLocation location);

private:
    QString m_message;
    QByteArray m_what;
    CodeLocation m_location;
};

#define DORVALE_DECLARE_ERROR(Name)                                                                \
    class Name : public EScriptError                                                               \
    {                                                                                              \
    public:                                                                                        \
        explicit Name(QString message, CodeLocation location = CodeLocation::current())            \
            : EScriptError(std::move(message), location)                                           \
        {                                                                                          \
        }                                                                                          \
        const char *kind() const noexcept override { return #Name; }                               \
    };

DORVALE_DECLARE_ERROR(EFOpenError)
DORVALE_DECLARE_ERROR(EFCreateError)
DORVALE_DECLARE_ERROR(EReadError)
DORVALE_DECLARE_ERROR(EWriteError)
DORVALE_DECLARE_ERROR(EOutOfResources)
DORVALE_DECLARE_ERROR(EOutOfMemory)

#undef DORVALE_DECLARE_ERROR

// The fixed message texts; those with %s take the path exactly as the caller passed it.
namespace ErrorText {
QString cannotOpen(const QString &path);
QString cannotCreate(const QString &path);
QString cannotRead(const QString &path);
QString cannotWrite(const QString &path);
// A failed save whose copy of the old bytes could not be put back either.
QString cannotWriteKeptCopy(const QString &path, const QString &copyPath);
// A save whose new text is in place, but whose folder could not be synced after it.
QString savedNotOnDisk(const QString &path);
// A save whose new text is in place, but whose copy of the old bytes could not be removed.
QString savedCopyLeft(const QString &path, const QString &copyPath);
inline const QString textTooLarge = QStringLiteral("Text ist größer als 32 KB");
inline const QString outOfMemory = QStringLiteral("Speicher reicht nicht aus");
inline const QString cannotInsertLine = QStringLiteral("Kann Zeile nicht einfügen");
} // namespace ErrorText
