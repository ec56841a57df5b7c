#include "QuarnApp/SearchService.hpp"

#include "Platform/Linux/BaseDirectories.hpp"

namespace quarn {

QString SearchService::defaultPath() {
    static const QString path = QString::fromStdString(BaseDirectories::indexDatabasePath().string());
    return path;
}

}  // namespace quarn
