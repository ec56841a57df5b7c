/*
 * Gives each test run a private directory tree and the environment that points quarn-app at it.
 * The constructor lays out the tree and copies the index; the environment methods then map
 * variables onto those folders, and the onboarding setting goes under the one XDG_CONFIG_HOME
 * names, so it must be written before the application starts. Index queries go through a separate
 * sqlite3 process that needs just the database path.
 */
#include "AppHome.hpp"

#include <QDir>
#include <QProcess>
#include <QSaveFile>
#include <gtest/gtest.h>

namespace quarn::test {

namespace fs = std::filesystem;

AppHome::AppHome(const fs::path& index) {
    fs::create_directories(database.parent_path());
    fs::copy_file(index, database);
    for (const char* folder : {"home", "config", "data", "cache", "runtime", "hf"}) {
        fs::create_directories(dir.path() / folder);
        // Owner-only access matters for "runtime": XDG_RUNTIME_DIR is expected to have mode 0700.
        fs::permissions(dir.path() / folder, fs::perms::owner_all);
    }
}

QProcessEnvironment AppHome::environment() const {
    // Starting from the caller's variables keeps the desktop session's display and bus addresses.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto in = [&](const char* folder) { return QString::fromStdString((dir.path() / folder).string()); };
    environment.insert("HOME", in("home"));
    environment.insert("XDG_CONFIG_HOME", in("config"));
    environment.insert("XDG_DATA_HOME", in("data"));
    environment.insert("XDG_CACHE_HOME", in("cache"));
    environment.insert("XDG_RUNTIME_DIR", in("runtime"));
    environment.insert("HF_HOME", in("hf"));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("QUARN_DB", QString::fromStdString(database.string()));
    for (const char* name : {"QUARN_NO_CAPTION", "QUARN_NO_WATCH", "QUARN_NO_MLX"}) environment.insert(name, "1");
    // Values inherited from the caller's shell would otherwise reach the application.
    for (const char* name : {"QUARN_SELFTEST", "QUARN_SELFTEST_QUERY", "QUARN_SHOWCASE", "QUARN_SHOWCASE_CODE",
                             "QUARN_RENDER", "QUARN_ONBOARDING_RENDER", "QUARN_ONBOARDING"})
        environment.remove(name);
    environment.insert("LSAN_OPTIONS", "suppressions=" QUARN_LSAN_SUPPRESSIONS);
    return environment;
}

QProcessEnvironment AppHome::environmentWithLoops() const {
    fs::create_directories(dir.path() / "hf" / "hub" / "models--HuggingFaceTB--SmolVLM2-500M-Video-Instruct-mlx");
    QProcessEnvironment loops = environment();
    // QUARN_NO_MLX stays set here; a caller that wants it gone removes it.
    for (const char* name : {"QUARN_NO_CAPTION", "QUARN_NO_WATCH"}) loops.remove(name);
    return loops;
}

void AppHome::completeOnboarding() const {
    const fs::path folder = dir.path() / "config" / "Quarn";
    fs::create_directories(folder);
    QSaveFile file(QString::fromStdString((folder / "settings.json").string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"Onboarding.completed": {"bool": true}})");
    // QSaveFile puts the file in place only on commit.
    ASSERT_TRUE(file.commit());
}

std::string askFreshProcess(const fs::path& database, const std::string& sql) {
    QProcess sqlite;
    // SQLite waits up to 60 s for a lock, within the 120 s allowed for the process.
    sqlite.start("sqlite3", {"-cmd", ".timeout 60000", QString::fromStdString(database.string()),
                             QString::fromStdString(sql)});
    if (!sqlite.waitForFinished(120'000)) return {};
    // Output "0|0|0\n" gives "0|0|0"; a failed statement that prints only to standard error gives
    // an empty string, as a timeout does.
    return QString::fromUtf8(sqlite.readAllStandardOutput()).split('\n').first().toStdString();
}

}  // namespace quarn::test
