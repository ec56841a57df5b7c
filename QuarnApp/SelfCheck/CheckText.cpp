/*
 * Formats values as short text for check lines; an empty list gives "[]", and quotation marks
 * inside a text are left as they are.
 */
#include "QuarnApp/SelfCheck/CheckText.hpp"

namespace quarn::SelfCheck {

QString quoted(const QString& text) { return u'"' + text + u'"'; }

QString quotedList(const QStringList& texts) {
    QStringList items;
    for (const QString& text : texts) items.append(quoted(text));
    return u'[' + items.join(QLatin1String(", ")) + u']';
}

QString numberList(const std::vector<int>& numbers) {
    QStringList items;
    for (int number : numbers) items.append(QString::number(number));
    return u'[' + items.join(QLatin1String(", ")) + u']';
}

QString orNil(const std::optional<std::int64_t>& number) {
    return number ? QString::number(*number) : QStringLiteral("nil");
}

// The length is passed explicitly, so a zero byte inside the text does not end it.
QString fromCore(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace quarn::SelfCheck
