/*
 * Turns start at login on and off by writing, reading and deleting one desktop entry file. No
 * state is cached: each call goes to the file at path_, so changes made by the desktop's own
 * settings are seen at the next isEnabled(). enable() builds the Exec value with
 * desktopEntryExecArgument(), and makeAutostartLoginItem() chooses the folder and the executable.
 */
#include "LoginItem.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "Platform/Linux/HomeFolder.hpp"
#include "Platform/Linux/PrivateFiles.hpp"

namespace quarn {

namespace {

const QString entryName = "io.quarn.Quarn.desktop";

QString configHome() {
    // An unset or empty variable gives an empty string, which is not an absolute path, so it falls
    // through to the default as well.
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (QDir::isAbsolutePath(configured)) return configured;
    return QString::fromStdString(homeFolder()) + "/.config";
}

// The value of `key` in the [Desktop Entry] group of `entry`; nullopt when absent.
std::optional<QString> desktopEntryValue(const QString& entry, const QString& key) {
    bool inGroup = false;
    for (const QString& rawLine : entry.split('\n')) {
        const QString line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup || line.startsWith('#')) continue;
        const qsizetype equals = line.indexOf('=');
        // The first match in the group wins, and the split is at the first '=', so "Exec = a=b"
        // gives "a=b". A line that starts with '=' has no key and is passed over.
        if (equals > 0 && line.left(equals).trimmed() == key) return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

class AutostartLoginItem final : public LoginItem {
public:
    AutostartLoginItem(const QString& folder, const QString& executable)
        : folder_(folder), path_(folder + "/" + entryName), executable_(executable) {}

    bool isEnabled() const override {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) return false;
        const QString entry = QString::fromUtf8(file.readAll());
        // An absent key is nullopt, which differs from both strings, so an entry with neither key
        // counts as enabled. The comparison is case-sensitive.
        return desktopEntryValue(entry, "Hidden") != "true" &&
               desktopEntryValue(entry, "X-GNOME-Autostart-enabled") != "false";
    }

    std::optional<QString> enable() override {
        if (!QDir::isAbsolutePath(executable_))
            return QString("the application's own path is unknown (%1)").arg(executable_);
        if (!PrivateFiles::makeFolders(QFile::encodeName(folder_).toStdString()))
            return QString("cannot create the folder %1").arg(folder_);
        // The entry is written whole, not merged with the old one, so a Hidden=true line added
        // since is gone and the entry is on again.
        const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Quarn\nExec=" +
                                 desktopEntryExecArgument(executable_).toUtf8() + "\n";
        if (!PrivateFiles::replace(QFile::encodeName(path_).toStdString(),
                                   {std::string_view(entry.constData(), std::size_t(entry.size()))}))
            return QString("cannot write %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }

    std::optional<QString> disable() override {
        QFile file(path_);
        // exists() follows links and is false for a dangling one; isSymLink() catches that case,
        // so the link is still removed.
        if (!QFileInfo(path_).exists() && !QFileInfo(path_).isSymLink()) return std::nullopt;
        if (!file.remove()) return QString("cannot remove %1: %2").arg(path_, file.errorString());
        return std::nullopt;
    }

private:
    QString folder_;
    QString path_;
    QString executable_;
};

}  // namespace

// Two passes, whose order matters: the first quotes for Exec, the second escapes the backslashes
// that the first one added. For a$b the first gives "a\$b" and the second "a\\$b"; a single
// backslash ends up as four.
QString desktopEntryExecArgument(const QString& argument) {
    QString quoted = "\"";
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += '\\';
        if (c == u'%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The key file's string escapes apply to the value as a whole, after quoting.
    QString escaped;
    for (const QChar c : quoted) {
        if (c == u'\\') escaped += "\\\\";
        else if (c == u'\n') escaped += "\\n";
        else if (c == u'\t') escaped += "\\t";
        else if (c == u'\r') escaped += "\\r";
        else escaped += c;
    }
    return escaped;
}

std::unique_ptr<LoginItem> makeAutostartLoginItem(const QString& executable) {
    // applicationFilePath() needs the QCoreApplication to exist already. An empty result would be
    // refused later by the absolute-path check in enable().
    return std::make_unique<AutostartLoginItem>(configHome() + "/autostart",
                                                executable.isEmpty() ? QCoreApplication::applicationFilePath()
                                                                     : executable);
}

}  // namespace quarn
