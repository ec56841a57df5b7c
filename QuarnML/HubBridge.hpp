// HubBridge: the embedding runtime's downloader, implemented by the model-hub
// client. Created inside each model load.
//
// Thread safety: one load drives it from one thread.
#pragma once

#include "Platform/EmbeddingRuntime/ModelSource.hpp"
#include "Platform/ModelHub/HubClient.hpp"

namespace quarn {

class HubBridge final : public ModelDownloader {
public:
    explicit HubBridge(HubClient upstream) : upstream(std::move(upstream)) {}

    // A bridge over a hub client with the environment's settings
    // (HubSettings::fromEnvironment), reading the local model folders only
    // when `localOnly` or the environment says so.
    static HubBridge fromEnvironment(bool localOnly);

    // A snapshot of repository `id` at `revision` ("main" when none) limited to
    // `patterns`, at most 8 downloads at a time; `useLatest` is ignored.
    // Throws EmbeddingRuntimeError(InvalidRepositoryID) carrying the id when
    // it names no repository; the hub client's ModelHubError otherwise.
    std::filesystem::path download(const std::string& id, const std::optional<std::string>& revision,
                                   const std::vector<std::string>& patterns, bool useLatest,
                                   const ProgressHandler& progress) override;

    const HubClient upstream;
};

}  // namespace quarn
