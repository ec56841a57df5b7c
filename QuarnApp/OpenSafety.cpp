#include "QuarnApp/OpenSafety.hpp"

#include <sys/stat.h>

#include <QMimeDatabase>
#include <QMimeType>
#include <QStringList>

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

bool revealsInsteadOfOpening(const QString& path) {
    struct ::stat status {};
    const QByteArray bytes = path.toLocal8Bit();
    if (::lstat(bytes.constData(), &status) != 0 || !S_ISREG(status.st_mode)) return true;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchDefault);
    if (isProgram(type)) return true;
    const bool executable = (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    return executable && isScriptOrText(type);
}

}  // namespace quarn::OpenSafety
