/*
 * Describes the two downloadable models as fixed entries and checks the disk for a model's folder.
 * The entries are built on first request and live for the rest of the process, so references to
 * them stay valid.
 */
#include "QuarnML/ModelCatalog.hpp"

#include <filesystem>

#include "Platform/ModelHub/HubCache.hpp"

namespace quarn::ModelCatalog {
namespace {

// Does not follow links, so a link whose target is gone still counts as existing. Any file system
// error gives false and does not throw.
bool existsAt(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

// "intfloat/multilingual-e5-small" becomes "models--intfloat--multilingual-e5-small", one flat
// folder name.
std::string cacheFolderName(const std::string& id) {
    std::string name = "models--";
    for (char c : id) {
        if (c == '/')
            name += "--";
        else
            name += c;
    }
    return name;
}

}  // namespace

const BundledModel& embedder() {
    static const BundledModel model{
        "intfloat/multilingual-e5-small", "Language understanding",
        "Matches meaning rather than spelling, so a document turns up even when it used different words from the ones "
        "you searched for.",
        465000000};
    return model;
}

const BundledModel& captioner() {
    static const BundledModel model{
        "HuggingFaceTB/SmolVLM2-500M-Video-Instruct-mlx", "Image understanding",
        "Writes a sentence describing every picture and screenshot \u2014 and any page of a document that is a picture "
        "rather than text \u2014 so they become searchable by what is in them.",
        972000000};
    return model;
}

const std::vector<BundledModel>& all() {
    // Holds copies of the two entries, not references to them.
    static const std::vector<BundledModel> models{embedder(), captioner()};
    return models;
}

bool isCached(const std::string& id) {
    if (existsAt(HubCache::documentsRoot() / id)) return true;
    return existsAt(HubCache::root() / cacheFolderName(id));
}

}  // namespace quarn::ModelCatalog
