/*
 * Connects the runtime's download call to the hub client, turning a textual repository id into a
 * parsed one first.
 */
#include "QuarnML/HubBridge.hpp"

#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"

namespace quarn {

HubBridge HubBridge::fromEnvironment(bool localOnly) {
    HubSettings settings = HubSettings::fromEnvironment();
    // Either side can switch local-only on; passing false does not lift the environment's setting.
    settings.localOnly = settings.localOnly || localOnly;
    return HubBridge(HubClient(std::move(settings)));
}

std::filesystem::path HubBridge::download(const std::string& id, const std::optional<std::string>& revision,
                                          const std::vector<std::string>& patterns, bool /*useLatest*/,
                                          const ProgressHandler& progress) {
    const auto repo = RepoID::parse(id);
    // Rejected here, before the hub client is asked for anything.
    if (!repo) throw EmbeddingRuntimeError(EmbeddingRuntimeError::Kind::InvalidRepositoryID, "invalid repository id", id);
    return upstream.snapshot(*repo, revision.value_or("main"), patterns, progress);
}

}  // namespace quarn
