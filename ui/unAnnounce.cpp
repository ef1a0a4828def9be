/*
 * Puts new text in a status label and tells screen readers: a name-change event, plus an
 * announcement on Qt 6.8 and later when the text isn't empty.
 */
#include "unAnnounce.h"

#include <QAccessible>
#include <QLabel>

namespace kiv::ui {

void Announce(QLabel* field, const QString& text) {
    if (!field || field->text() == text)
        return;
    field->setText(text);
    QAccessibleEvent changed(field, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (!text.isEmpty()) {
        QAccessibleAnnouncementEvent announcement(field, text);
        QAccessible::updateAccessibility(&announcement);
    }
#endif
}

} // namespace kiv::ui
