// BundledModel: one of the models the system downloads from the model hub, as
// the user-facing parts describe it.
#pragma once

#include <cstdint>
#include <string>

namespace quarn {

struct BundledModel {
    std::string id;       // the hub repository id
    std::string name;     // a short display name
    std::string purpose;  // one sentence on what the model does for the user
    std::int64_t approximateBytes = 0;

    // ModelCatalog::isCached(id).
    bool isDownloaded() const;

    // approximateBytes in decimal megabytes or gigabytes, as file sizes are
    // shown: "465 MB", "1.5 MB", "1.44 GB".
    std::string sizeDescription() const;

    bool operator==(const BundledModel& other) const { return id == other.id; }
};

}  // namespace quarn
