// ModelCatalog: the two models the system downloads, and whether a model's
// files are already on this computer.
//
// Thread safety: the entries are immutable; isCached() reads the file system.
#pragma once

#include <string>
#include <vector>

#include "QuarnML/BundledModel.hpp"

namespace quarn::ModelCatalog {

// The text-embedding model behind the transformer embedder.
const BundledModel& embedder();
// The vision-language model behind the image captioner.
const BundledModel& captioner();
// Both, embedder first.
const std::vector<BundledModel>& all();

// True iff anything exists at ~/Documents/huggingface/models/<id>, or else at
// <hub cache>/models--<id with "/" as "--"> in the folder downloads go to
// (HubCache::root()). Only existence counts: a partial download is cached.
bool isCached(const std::string& id);

}  // namespace quarn::ModelCatalog
