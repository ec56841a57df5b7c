/*
 * Decides whether a search result is revealed or opened, in three steps that each can end in a
 * reveal. A path that lstat cannot read or that is no regular file is settled first, then a type
 * among the listed programs, and last the execute bits together with a script or text type.
 */
#include "QuarnApp/OpenSafety.hpp"

#include <sys/stat.h>

#include <QMimeDatabase>
#include <QMimeType>
#include <QStringList>

#include "Platform/Workspace/Workspace.hpp"
#include "Platform/Files/FileReader.hpp"

namespace quarn::OpenSafety {

namespace {

const QStringList& programTypes() {
    static const QStringList types{
        "application/x-executable",   "application/x-pie-executable", "application/x-sharedlib",
        "application/x-desktop",      "application/vnd.appimage",     "application/x-ms-dos-executable",
        "application/x-java-archive",
    };
    return types;
}

bool isProgram(const QMimeType& type) {
    // Aliases are compared from both sides, so a listed name that the MIME database knows only as
    // an alias still matches.
    for (const QString& program : programTypes()) {
        if (type.name() == program || type.aliases().contains(program)) return true;
        // An alias of a program type names the same type.
        const QMimeType named = QMimeDatabase().mimeTypeForName(program);
        if (named.isValid() && named.name() == type.name()) return true;
    }
    return false;
}

bool isScriptOrText(const QMimeType& type) {
    return type.inherits("application/x-executable") || type.inherits("text/plain");
}

}  // namespace

bool revealsInsteadOfOpening(const std::filesystem::path& path) {
    // The struct keyword is needed because a function is also called stat.
    struct ::stat status {};
    // A failed lstat reveals too.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return true;
    // Enough of the beginning to tell a type by its magic bytes.
    const QByteArray head = QByteArray::fromStdString(FileReader::read(path, 4096).value_or(std::string()));
    const QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(displayPath(path.filename()), head);
    if (isProgram(type)) return true;
    const bool executable = (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    // Mode 0755 on a shell script reveals it, 0644 opens it.
    return executable && isScriptOrText(type);
}

}  // namespace quarn::OpenSafety
