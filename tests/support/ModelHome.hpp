// ModelHome: a home folder of its own for one test, in which the transformer
// embedder's model ("intfloat/multilingual-e5-small") is a tiny random model
// in the real formats, or is missing, or is a partial download. The hub
// endpoint is a loopback hub that serves nothing unless told to, so a test can
// tell that nothing reached the network. Every variable that moves the model
// folders is cleared; the old environment comes back when it goes away.
#pragma once

#include <filesystem>
#include <string>

#include "support/FakeHub.hpp"
#include "support/ModelFiles.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn::test {

class ModelHome {
public:
    static constexpr const char* kEmbedderID = "intfloat/multilingual-e5-small";
    static constexpr const char* kCaptionerID = "HuggingFaceTB/SmolVLM2-500M-Video-Instruct-mlx";

    ModelHome();

    // The tiny model in ~/.cache/huggingface/hub, as a download leaves it.
    void installEmbedder();
    // Serves the tiny model from the loopback hub.
    void serveEmbedder();
    // Serves a tiny random vision-language model as the captioner's.
    void serveCaptioner();
    // The loopback hub, for faults.
    FakeHub& hub() { return hub_; }
    // A tiny random vision-language model in ~/.cache/huggingface/hub as the
    // captioner's default model ("HuggingFaceTB/SmolVLM2-500M-Video-Instruct-mlx").
    void installCaptioner();
    // Removes the hub cache with everything in it.
    void removeHubCache();

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path hubCache() const { return home_ / ".cache" / "huggingface" / "hub"; }
    const TempDir& dir() const { return dir_; }
    ScopedEnvironment& environment() { return environment_; }
    const TinyEncoder& encoder() const { return encoder_; }
    // Requests the loopback hub has answered.
    int hubRequests() const { return hub_.apiRequests() + hub_.fileRequests(); }

private:
    TempDir dir_;
    std::filesystem::path home_;
    ScopedEnvironment environment_;
    FakeHub hub_;
    TinyEncoder encoder_ = tinyEncoder();
};

}  // namespace quarn::test
