// FakeWorkspace: a Workspace that records what it was asked to open and
// reveal, for tests of the windows that open results.
#pragma once

#include <QStringList>

#include "Platform/Workspace/Workspace.hpp"

namespace quarn::test {

class FakeWorkspace final : public Workspace {
public:
    OpenResult open(const QString& path) override {
        opened << path;
        return openResult;
    }
    bool reveal(const QString& path) override {
        revealed << path;
        return true;
    }
    bool openFolder(const QString& path) override {
        openedFolders << path;
        return true;
    }

    OpenResult openResult = OpenResult::opened;  // what every open() gives
    QStringList opened, revealed, openedFolders;  // oldest first
};

}  // namespace quarn::test
