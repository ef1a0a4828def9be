/*
 * Builds the template dialogs one level at a time. Each DoCreate calls its base first, then adds
 * its controls to the form's edge layout and realigns it. TfmDialog adds a bottom button panel
 * whose two buttons set the modal result. TfmDialogMemo fills the rest with a text memo.
 * TfmDialogMemoInput moves that memo to the top at a fixed height and gives the client area to an
 * input memo.
 */
#include "fDialog.h"

#include "unMemo.h"
#include "unUiGuard.h"

#include <QKeyEvent>
#include <QPushButton>

namespace {

QPushButton* ModalButton(TfmDialog* dialog, QWidget* parent, const QString& caption, int left,
                         int result) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(left, 10, 75, 25); // the platform's button size
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, result] {
        kiv::ui::Guarded(dialog, [&] { dialog->SetModalResult(result); });
    });
    return button;
}

} // namespace

void TfmDialog::DoCreate() {
    TfmShablon::DoCreate();
    ButtonPanel = new TPanel(this);
    Align()->AddWidget(ButtonPanel, TAlign::Bottom, ButtonPanelHeight);
    OkButton = ModalButton(this, ButtonPanel, QStringLiteral("Ok"), 50, mrOk);
    CancelButton = ModalButton(this, ButtonPanel, QStringLiteral("Отмена"), 150, mrCancel);
    Align()->Realign();
}

void TfmDialog::keyPressEvent(QKeyEvent* event) {
    // CancelButton is only set once DoCreate has run; before that, Escape goes to the base form.
    if (event->key() == Qt::Key_Escape && CancelButton) {
        CancelButton->click();
        return;
    }
    TfmShablon::keyPressEvent(event);
}

void TfmDialog::Resized() {
    if (!OkButton || !CancelButton)
        return;
    // Integer division rounds toward zero, also for a negative gap.
    const int gap = (width() - OkButton->width() - CancelButton->width()) / 3;
    // With width 400 and two 75-wide buttons, the gap is (400-150)/3 = 83, so Ok sits at x 83 and
    // Cancel at 2*83+75 = 241.
    OkButton->move(gap, OkButton->y());
    CancelButton->move(2 * gap + OkButton->width(), CancelButton->y());
}

void TfmDialogMemo::DoCreate() {
    TfmDialog::DoCreate();
    setWindowTitle(QStringLiteral("Диалог"));
    TextMemo = new TMemo(this);
    Align()->AddWidget(TextMemo, TAlign::Client);
    Align()->Realign();
}

void TfmDialogMemo::AddLine(const std::string& text) {
    // The whole text is compared, so only a line that is exactly one dash or one equals sign
    // becomes a separator, made of that character.
    if (text == "-" || text == "=")
        TextMemo->AddLine(std::string(SeparatorLength, text[0]));
    else
        TextMemo->AddLine(text);
}

void TfmDialogMemoInput::DoCreate() {
    TfmDialogMemo::DoCreate();
    // The text area moves to the top; the input takes the rest.
    Align()->removeWidget(TextMemo);
    Align()->AddWidget(TextMemo, TAlign::Top, TextMemoHeight);
    QPalette palette = TextMemo->palette();
    palette.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0)); // silver
    TextMemo->setPalette(palette);
    InputMemo = new TMemo(this);
    InputMemo->move(InputMemo->x(), 150);
    Align()->AddWidget(InputMemo, TAlign::Client);
    Align()->Realign();
}
