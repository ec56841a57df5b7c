/*
 * Records embedding calls behind one mutex and lays out the sample tree on disk. The root embedder
 * and its workers hold the same log, so a call made on a worker's thread shows up through the
 * test's own instance, and a hold set there stops the workers too. A call is logged before it
 * waits, which lets a test see that a held text has arrived. The tree writer and the list of
 * expected paths are a pair: a file added to one may need a line in the other.
 */
#include "IndexerFakes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>


namespace quarn::test {

std::optional<EmbeddingVector> RecordingEmbedder::embed(std::string_view text,
                                                        const std::optional<std::string>& hint) {
    {
        std::unique_lock lock(log_->mutex);
        log_->calls.push_back(Call{instance_, std::string(text), hint});
        // The wait gives up the mutex, so release(), calls() and the other instances can go on
        // meanwhile. The condition is checked first, so a HOLD text passes straight through when
        // nothing is held.
        if (text.find("HOLD") != std::string_view::npos)
            log_->released.wait(lock, [this] { return !log_->holding; });
    }
    // This comes after the logging, so a refused text still appears in calls().
    if (text.find("NOVECTOR") != std::string_view::npos) return std::nullopt;
    // The first number is the length in bytes: "cat, sofa" without a hint gives 9, 1, 2, 3 in the
    // space "Latn".
    return EmbeddingVector{{static_cast<float>(text.size()), 1, 2, 3}, hint.value_or("Latn")};
}

std::shared_ptr<TextEmbedding> RecordingEmbedder::forWorker() {
    std::lock_guard lock(log_->mutex);
    // The count starts at 1 for the root, so the first worker takes number 1 and leaves 2. The
    // constructor is private, which rules out std::make_shared here.
    return std::shared_ptr<RecordingEmbedder>(new RecordingEmbedder(log_, log_->instances++));
}

// Returns a copy made under the lock, so a caller can loop over it while workers are still adding
// calls.
std::vector<RecordingEmbedder::Call> RecordingEmbedder::calls() const {
    std::lock_guard lock(log_->mutex);
    return log_->calls;
}

int RecordingEmbedder::workersMade() const {
    std::lock_guard lock(log_->mutex);
    return log_->instances - 1;
}

// Numbering starts again at 1, so a worker made earlier can share its number with a later one. A
// hold in force stays in force.
void RecordingEmbedder::clear() {
    std::lock_guard lock(log_->mutex);
    log_->calls.clear();
    log_->instances = 1;
}

void RecordingEmbedder::hold() {
    std::lock_guard lock(log_->mutex);
    log_->holding = true;
}

void RecordingEmbedder::release() {
    {
        // The flag changes under the mutex so that a waiter cannot miss it between its check and
        // its sleep. Several workers may be waiting, hence notify_all.
        std::lock_guard lock(log_->mutex);
        log_->holding = false;
    }
    log_->released.notify_all();
}

namespace {

// ftruncate sets the length without writing any data, so a 64 MiB file costs next to no disk space
// or time.
void makeSparse(const std::filesystem::path& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("cannot make " + path.string());
    ::close(fd);
}

}  // namespace

// Needs a folder that does not hold this tree yet: a second call throws, since the links already
// exist.
void writeTree(const TempDir& dir) {
    dir.write("notes.md", "# Notes\n\nThe team met on Monday to review the budget for the new library.");
    dir.write("docs/report.txt", "The annual report describes the growth of the garden cooperative.");
    dir.write("docs/russian.txt", "Годовой отчёт описывает рост садового кооператива в этом году.");
    dir.write("docs/deep/chinese.txt", "年度报告描述了花园合作社的发展和今年的计划。");
    dir.write("docs/deep/greek.txt", "Η ετήσια έκθεση περιγράφει την ανάπτυξη του συνεταιρισμού.");
    dir.write("code/main.py", "def load_config(path):\n    return path\n\n\ndef save_report(data):\n    pass\n");
    dir.write("code/empty.py", "# nothing is declared in this file at all\n");
    dir.write("Node_modules/kept.js", "export function keptHelper() { return 1; }\n");
    dir.write("node_modules/pkg/index.js", "module.exports = 1;\n");
    dir.write("sub/node_modules/x.js", "module.exports = 2;\n");
    dir.write("sub/keep.txt", "Kept below a folder whose dependency folder is skipped.");
    dir.write(".hidden.txt", "hidden");
    dir.write(".config/settings.json", "{}");
    // The length is given because the first byte is zero; taken as a C string this would be empty.
    dir.write("data.bin", std::string("\x00\x01\x02", 3));
    dir.write("Report.pages/Index/Document.iwa", "12345");
    dir.write("App.app/Contents/readme.txt", "inside a bundle");
    std::filesystem::create_directory_symlink(dir.path(), dir.path() / "loop");
    std::filesystem::create_symlink(dir.path() / "notes.md", dir.path() / "link.txt");
    if (::mkfifo((dir.path() / "pipe.txt").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    makeSparse(dir.path() / "big.txt", 67'108'864 + 1);
    makeSparse(dir.path() / "exact.txt", 67'108'864);
}

// The order is by byte value, so names with a capital come before those in lower case.
// Report.pages stands for itself, without the files inside it.
std::vector<std::filesystem::path> crawledTree(const TempDir& dir) {
    std::vector<std::filesystem::path> paths;
    for (const char* relative : {"Node_modules/kept.js", "Report.pages", "code/empty.py", "code/main.py",
                                 "docs/deep/chinese.txt", "docs/deep/greek.txt", "docs/report.txt",
                                 "docs/russian.txt", "exact.txt", "notes.md", "sub/keep.txt"}) {
        paths.push_back(dir.path() / relative);
    }
    return paths;
}

}  // namespace quarn::test
