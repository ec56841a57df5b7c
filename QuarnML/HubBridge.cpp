#include "QuarnML/HubBridge.hpp"

#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"

namespace quarn {

std::filesystem::path HubBridge::download(const std::string& id, const std::optional<std::string>& revision,
                                          const std::vector<std::string>& patterns, bool /*useLatest*/,
                                          const ProgressHandler& progress) {
    const auto repo = RepoID::parse(id);
    if (!repo) throw EmbeddingRuntimeError(EmbeddingRuntimeError::Kind::InvalidRepositoryID, "invalid repository id", id);
    return upstream.snapshot(*repo, revision.value_or("main"), patterns, progress);
}

}  // namespace quarn
