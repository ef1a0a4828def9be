#pragma once

class QLabel;
class QString;

namespace kiv::ui {

// A status field's new text is said by a screen reader: the field tells it
// as an announcement where Qt has one, and as a change of its name.
void Announce(QLabel* field, const QString& text);

} // namespace kiv::ui
