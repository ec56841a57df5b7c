// Planning where a code file opens, over state files of 1 MB whose windows
// hold nothing (so that the running check runs too): a typical one (ten
// windows among the editor's other records) and an extreme one (nothing but
// windows, about 7,700). For each, with the open-windows cache fresh (no file
// read; with a project root, and without one, which asks whether the editor
// runs, through the running cache as the application does) and with a miss
// (which also scans /proc). Prints p50, p95 and the longest of each.
//
//   timing_CodeEditors
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/Percentiles.hpp"
#include "QuarnApp/CodeEditors/CodeEditor.hpp"
#include "support/TempDir.hpp"

using namespace quarn;

namespace {

constexpr int kRuns = 2000;
constexpr int kMisses = 200;

// About `bytes` of state: `windows` windows (all when windows < 0), the rest
// other records that the reader passes over.
std::string stateOf(std::size_t bytes, int windowCount) {
    std::string windows;
    std::string other;
    for (int i = 0; windows.size() + other.size() < bytes; ++i) {
        const std::string number = std::to_string(i);
        if (windowCount < 0 || i < windowCount) {
            if (!windows.empty()) windows += ",";
            windows += R"({"folder": "file:///home/someone/projects/project-number-)" + number +
                       R"(", "uiState": {"mode": 1, "x": 10, "y": 20, "width": 1200, "height": 800}})";
        } else {
            if (!other.empty()) other += ",";
            other += R"("recent-)" + number + R"(": {"uri": "file:///home/someone/notes/)" + number +
                     R"(.md", "label": "A note that was open once", "pinned": false, "order": )" + number + "}";
        }
    }
    return R"({"windowsState": {"openedWindows": [)" + windows + R"(]}, "history": {)" + other + "}}";
}

}  // namespace

void measure(const char* name, const std::string& state) {
    test::TempDir home;
    home.write("Code/User/globalStorage/storage.json", state);
    CodeEditor editor;
    editor.id = "vscode";
    editor.shortName = "VS Code";
    editor.installFolder = home.path() / "install";
    editor.cliURL = home.path() / "install/bin/code";
    editor.stateDirectory = home.path() / "Code";
    // A folder that exists, so that the running check scans /proc.
    home.write("install/code", "");
    const CodeEditor::RunningProbe scan = [](const std::filesystem::path& folder) {
        return CodeEditor::runsFrom(folder);
    };
    CodeEditor::RunningCache running(scan);
    const CodeEditor::RunningProbe remembered = [&](const std::filesystem::path& folder) {
        return running.isRunning(folder);
    };
    const auto environment = [&](CodeEditor::TargetCache& cache, const CodeEditor::RunningProbe& probe) {
        return CodeEditor::Environment{
            .installed = {editor}, .preference = [] { return std::string(); }, .cache = &cache, .isRunning = probe};
    };
    const QString file = "/srv/code/app/src/main.cpp";
    const std::optional<QString> root = "/srv/code/app";

    CodeEditor::TargetCache warm;
    static_cast<void>(CodeEditor::plan(file, std::nullopt, environment(warm, remembered)));
    std::vector<double> fresh;
    std::vector<double> freshWithoutRoot;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer clock;
        clock.start();
        static_cast<void>(CodeEditor::plan(file, root, environment(warm, remembered)));
        fresh.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        static_cast<void>(CodeEditor::plan(file, std::nullopt, environment(warm, remembered)));
        freshWithoutRoot.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::vector<double> misses;
    std::vector<double> probes;
    for (int i = 0; i < kMisses; ++i) {
        CodeEditor::TargetCache cold;
        QElapsedTimer clock;
        clock.start();
        static_cast<void>(CodeEditor::plan(file, std::nullopt, environment(cold, scan)));
        misses.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        static_cast<void>(CodeEditor::runsFrom(*editor.installFolder));
        probes.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("%s: %zu bytes, %zu windows\n", name, state.size(), warm.targets(editor).size());
    const auto print = [](const char* what, const bench::Percentiles& s, const char* target) {
        std::printf("  %-24s p50 %8.4f ms  p95 %8.4f ms  max %8.4f ms  %s\n", what, s.p50, s.p95, s.longest, target);
    };
    print("fresh cache, with a root", bench::percentilesOf(fresh), "(target 0.1 ms)");
    print("fresh cache, no root", bench::percentilesOf(freshWithoutRoot), "(target 0.1 ms; running cache)");
    print("miss", bench::percentilesOf(misses), "(target 10 ms)");
    print("of which the /proc scan", bench::percentilesOf(probes), "");
}

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::printf("plan(for:projectRoot:), one editor, no window holds the file\n");
    measure("typical 1 MB state", stateOf(std::size_t{1} << 20, 10));
    measure("extreme 1 MB state", stateOf(std::size_t{1} << 20, -1));
    return 0;
}
