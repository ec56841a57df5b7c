// FakeWorkspace: a Workspace that records what it was asked to open and
// reveal, for tests of the windows that open results. With a failure reason
// set, every open and reveal also reports that failure.
#pragma once

#include <QStringList>

#include "Platform/Workspace/Workspace.hpp"

namespace quarn::test {

class FakeWorkspace final : public Workspace {
public:
    OpenResult open(const QString& path) override {
        opened << path;
        if (!failure.isEmpty()) reportFailure(OpenFailure::Action::open, path, failure);
        return openResult;
    }
    bool reveal(const QString& path) override {
        revealed << path;
        if (!failure.isEmpty()) reportFailure(OpenFailure::Action::reveal, path, failure);
        return true;
    }
    bool openFolder(const QString& path) override {
        openedFolders << path;
        return true;
    }

    OpenResult openResult = OpenResult::opened;  // what every open() gives
    QString failure;                             // the reason reported, when not empty
    QStringList opened, revealed, openedFolders;  // oldest first
};

}  // namespace quarn::test
