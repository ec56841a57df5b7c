// FakeWorkspace: a Workspace that records what it was asked to open and
// reveal, for tests of the windows that open results. With a failure reason
// set, every open and reveal also reports that failure.
#pragma once

#include <QString>
#include <filesystem>
#include <vector>

#include "Platform/Workspace/Workspace.hpp"

namespace quarn::test {

class FakeWorkspace final : public Workspace {
public:
    using Paths = std::vector<std::filesystem::path>;

    OpenResult open(const std::filesystem::path& path) override {
        opened.push_back(path);
        if (!failure.isEmpty()) reportFailure(OpenFailure::Action::open, path, failure);
        return openResult;
    }
    bool reveal(const std::filesystem::path& path) override {
        revealed.push_back(path);
        if (!failure.isEmpty()) reportFailure(OpenFailure::Action::reveal, path, failure);
        return true;
    }
    bool openFolder(const std::filesystem::path& path) override {
        openedFolders.push_back(path);
        return true;
    }

    // Everything opened and revealed, in that order.
    [[nodiscard]] Paths openedOrRevealed() const {
        Paths all = opened;
        all.insert(all.end(), revealed.begin(), revealed.end());
        return all;
    }

    OpenResult openResult = OpenResult::opened;  // what every open() gives
    QString failure;                             // the reason reported, when not empty
    Paths opened, revealed, openedFolders;       // oldest first, as asked (bytes)
};

}  // namespace quarn::test
