// SearchService: the application's one search service over the index.
//
// Thread safety: defaultPath() may be called from any thread.
#pragma once

#include <QString>

namespace quarn {

class SearchService {
public:
    // The index database every opener of the index uses, computed once per
    // process: $QUARN_DB when set and not empty, else
    // $XDG_DATA_HOME/Quarn/m0.sqlite (~/.local/share/Quarn/m0.sqlite), the
    // rule the command-line tool follows too.
    [[nodiscard]] static QString defaultPath();
};

}  // namespace quarn
