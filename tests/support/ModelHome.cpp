/*
 * Points the process environment at a temporary home and a loopback hub, then places tiny models
 * in that home's cache or on that hub. Installing and serving use the same files and commit id for
 * a model, so both routes lead to the same snapshot.
 */
#include "support/ModelHome.hpp"

#include "support/TinyVisionLanguage.hpp"

namespace quarn::test {

// home_ is built from dir_, so dir_ must stay declared before it.
ModelHome::ModelHome() : home_(dir_.path() / "home") {
    std::filesystem::create_directories(home_);
    environment_.set("HOME", home_.string());
    for (const char* name : {"HF_HUB_CACHE", "HF_HOME", "XDG_CACHE_HOME", "HF_HUB_OFFLINE", "QUARN_NO_MLX"})
        environment_.unset(name);
    environment_.set("HF_ENDPOINT", hub_.endpoint());
}

void ModelHome::installEmbedder() {
    installInHubCache(hubCache(), kEmbedderID, fakeHash("e5-small"), embeddingModelFiles(encoder_));
}

void ModelHome::installCaptioner() {
    // The fixed seed matches the one in serveCaptioner.
    installInHubCache(hubCache(), kCaptionerID, fakeHash("smolvlm"), TinyVisionLanguage::random(11).files());
}

void ModelHome::serveEmbedder() {
    hub_.addRepository(kEmbedderID, fakeHash("e5-small"), embeddingModelFiles(encoder_));
}

void ModelHome::serveCaptioner() {
    hub_.addRepository(kCaptionerID, fakeHash("smolvlm"), TinyVisionLanguage::random(11).files());
}

void ModelHome::removeHubCache() { std::filesystem::remove_all(hubCache()); }

}  // namespace quarn::test
