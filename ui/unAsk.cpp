/*
 * Builds the default question functions from Qt dialogs and keeps one shared, replaceable set of
 * them. Each Ask* function only forwards to a member of that set, so a test that assigns a member
 * changes what every caller gets. Each default checks the platform first and, on offscreen or
 * minimal, returns its cancel value without building a dialog. Message boxes and input dialogs get
 * mnemonic button texts from TAskers' constants. TSaveManyDialog records which button was clicked
 * and, after exec returns, reports it together with the tick of every listed file.
 */
#include "unAsk.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace kiv::ui {

namespace {

// A dialog on a platform that nobody sees would wait for ever.
bool CanAsk() {
    const QString platform = QGuiApplication::platformName();
    // Only these two platform names count as unseen; any other platform shows the dialog.
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QString Title() {
    // Every message box and the SaveMany dialog take their window title from the application name.
    return QCoreApplication::applicationName();
}

QString Q(const char* text) {
    // The button texts and filters are UTF-8 literals, one with a non-ASCII ellipsis, so they are
    // read as UTF-8.
    return QString::fromUtf8(text);
}

// Qt's own texts of these buttons carry no mnemonic on every platform theme.
void SetButtonText(QMessageBox& box, QMessageBox::StandardButton which, const char* text) {
    // A button the box doesn't have comes back null and is skipped, so naming a standard button
    // the box lacks does nothing.
    if (QAbstractButton* button = box.button(which))
        button->setText(Q(text));
}

void SetInputButtons(QInputDialog& dialog) {
    // The input dialogs get the same mnemonic OK and Cancel texts as the message boxes.
    dialog.setOkButtonText(Q(TAskers::TextOkButton));
    dialog.setCancelButtonText(Q(TAskers::TextCancelButton));
}

} // namespace

// Rows are enabled and checkable but not selectable, so they can only be ticked; each shows the
// full name again as a tooltip.
TSaveManyDialog::TSaveManyDialog(QWidget* parent, const QString& question, const QStringList& files)
    : QDialog(parent) {
    setWindowTitle(Title());
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(question, this);
    label->setWordWrap(true);
    layout->addWidget(label);
    Files = new QListWidget(this);
    for (const QString& file : files) {
        auto* item = new QListWidgetItem(file, Files);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        item->setToolTip(file);
    }
    layout->addWidget(Files);
    auto* buttons = new QDialogButtonBox(this);
    // Save is the AcceptRole button and the default one, so Enter saves the ticked files.
    auto* save = buttons->addButton(Q(TAskers::TextSaveButton), QDialogButtonBox::AcceptRole);
    DiscardAllButton =
        buttons->addButton(Q(TAskers::TextDiscardAllButton), QDialogButtonBox::DestructiveRole);
    CancelButton = buttons->addButton(Q(TAskers::TextCancelButton), QDialogButtonBox::RejectRole);
    save->setDefault(true);
    SaveButton = save;
    layout->addWidget(buttons);
    // The identity of the clicked button, not its role, decides the answer; any button other than
    // Save or Discard All counts as Cancel and rejects.
    connect(buttons, &QDialogButtonBox::clicked, this, [this](QAbstractButton* button) {
        // clicked_ is set before accept or reject, so Answer reads the click once exec has
        // returned.
        clicked_ = button == SaveButton         ? TSaveAnswer::Save
                   : button == DiscardAllButton ? TSaveAnswer::Discard
                                                : TSaveAnswer::Cancel;
        if (clicked_ == TSaveAnswer::Cancel)
            reject();
        else
            accept();
    });
}

TSaveManyAnswer TSaveManyDialog::Answer() const {
    TSaveManyAnswer answer;
    // A dialog closed without a click (Escape, the window's close button) is rejected, so it gives
    // Cancel whatever clicked_ holds; Discard All accepts with clicked_ Discard and so gives
    // Discard.
    answer.Answer = result() == QDialog::Accepted ? clicked_ : TSaveAnswer::Cancel;
    // Chosen gets one entry per row in list order, whatever the answer, even though only Save uses
    // it.
    for (int i = 0; i < Files->count(); ++i)
        answer.Chosen.push_back(Files->item(i)->checkState() == Qt::Checked);
    return answer;
}

TAskers DefaultAskers() {
    TAskers askers;
    // The dialog's Cancel gives an empty list, the same as an unseen platform.
    askers.OpenFiles = [](QWidget* parent, const QString& folder) {
        if (!CanAsk())
            return QStringList();
        return QFileDialog::getOpenFileNames(parent, QStringLiteral("Open"), folder,
                                             Q(TAskers::ProgramFilter));
    };
    askers.SaveFile = [](QWidget* parent, const QString& suggested, const QString& filter) {
        if (!CanAsk())
            return QString();
        // An empty string means the dialog was cancelled or the platform is unseen.
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save As"), suggested, filter);
    };
    askers.SaveDiscardCancel = [](QWidget* parent, const QString& question) {
        if (!CanAsk())
            return TSaveAnswer::Cancel;
        // exec returns the standard button that was pressed; anything other than Save or Discard,
        // a close included, ends in Cancel.
        QMessageBox box(QMessageBox::Question, Title(), question,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
        box.setDefaultButton(QMessageBox::Save);
        SetButtonText(box, QMessageBox::Save, TAskers::TextSaveButton);
        SetButtonText(box, QMessageBox::Discard, TAskers::TextDiscardButton);
        SetButtonText(box, QMessageBox::Cancel, TAskers::TextCancelButton);
        const int answer = box.exec();
        return answer == QMessageBox::Save      ? TSaveAnswer::Save
               : answer == QMessageBox::Discard ? TSaveAnswer::Discard
                                                : TSaveAnswer::Cancel;
    };
    askers.SaveMany = [](QWidget* parent, const QString& question, const QStringList& files) {
        // An unseen platform gets a default TSaveManyAnswer: Cancel, with an empty Chosen.
        if (!CanAsk())
            return TSaveManyAnswer{};
        TSaveManyDialog dialog(parent, question, files);
        dialog.exec();
        return dialog.Answer();
    };
    askers.ReadOnlyOrEdit = [](QWidget* parent, const QString& question) {
        if (!CanAsk())
            return TOpenAnswer::Cancel;
        // Cancel is the box's only standard button; the two others are added with their own roles
        // and told apart by pointer.
        QMessageBox box(QMessageBox::Question, Title(), question, QMessageBox::Cancel, parent);
        SetButtonText(box, QMessageBox::Cancel, TAskers::TextCancelButton);
        QPushButton* readOnly =
            box.addButton(QString::fromUtf8(TAskers::TextReadOnlyButton), QMessageBox::AcceptRole);
        QPushButton* edit = box.addButton(QString::fromUtf8(TAskers::TextOpenAnywayButton),
                                          QMessageBox::DestructiveRole);
        box.setDefaultButton(readOnly); // the safe side
        box.exec();
        // A close without a click leaves clickedButton pointing at neither added button, so it
        // gives Cancel.
        return box.clickedButton() == readOnly ? TOpenAnswer::ReadOnly
               : box.clickedButton() == edit   ? TOpenAnswer::Edit
                                               : TOpenAnswer::Cancel;
    };
    askers.DiskConflict = [](QWidget* parent, const QString& question) {
        if (!CanAsk())
            return TDiskConflictAnswer::Cancel;
        // The warning icon sets this question apart from the others; the three custom buttons are
        // compared by pointer after exec.
        QMessageBox box(QMessageBox::Warning, Title(), question, QMessageBox::Cancel, parent);
        SetButtonText(box, QMessageBox::Cancel, TAskers::TextCancelButton);
        QPushButton* overwrite =
            box.addButton(QString::fromUtf8(TAskers::TextOverwrite), QMessageBox::DestructiveRole);
        QPushButton* elsewhere =
            box.addButton(QString::fromUtf8(TAskers::TextSaveElsewhere), QMessageBox::AcceptRole);
        QPushButton* reload =
            box.addButton(QString::fromUtf8(TAskers::TextReload), QMessageBox::ResetRole);
        // Unlike the read-only question, the default here is Cancel, so Enter neither overwrites
        // the file on disk nor drops the edits.
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        const QAbstractButton* clicked = box.clickedButton();
        return clicked == overwrite   ? TDiskConflictAnswer::Overwrite
               : clicked == elsewhere ? TDiskConflictAnswer::SaveElsewhere
               : clicked == reload    ? TDiskConflictAnswer::Reload
                                      : TDiskConflictAnswer::Cancel;
    };
    askers.YesNo = [](QWidget* parent, const QString& question) {
        // The && stops first on an unseen platform, so no box is built there and the answer is No.
        return CanAsk() && QMessageBox::question(parent, Title(), question) == QMessageBox::Yes;
    };
    askers.Text = [](QWidget* parent, const QString& title, const QString& label,
                     const QString& initial) -> std::optional<QString> {
        // std::nullopt means cancelled, so an accepted empty text still comes back as an empty
        // QString.
        if (!CanAsk())
            return std::nullopt;
        QInputDialog dialog(parent);
        dialog.setWindowTitle(title);
        dialog.setLabelText(label);
        dialog.setTextValue(initial);
        SetInputButtons(dialog);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.textValue();
    };
    askers.Number = [](QWidget* parent, const QString& title, const QString& label, int value,
                       int min, int max) -> std::optional<int> {
        if (!CanAsk())
            return std::nullopt;
        QInputDialog dialog(parent);
        dialog.setWindowTitle(title);
        dialog.setLabelText(label);
        // The range is set before the value, so the starting value shows clamped into min..max.
        dialog.setInputMode(QInputDialog::IntInput);
        dialog.setIntRange(min, max);
        dialog.setIntValue(value);
        SetInputButtons(dialog);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.intValue();
    };
    return askers;
}

TAskers& Askers() {
    // A function-local static, built on first use and shared by every Ask* call; a test assigns
    // members through this reference and puts them back.
    static TAskers askers = DefaultAskers();
    return askers;
}

QStringList AskOpenFiles(QWidget* parent, const QString& folder) {
    return Askers().OpenFiles(parent, folder);
}

QString AskSaveFile(QWidget* parent, const QString& suggested) {
    // The program filter goes to the same SaveFile member that AskSaveTextFile uses with the text
    // filter; that filter is the only difference between the two.
    return Askers().SaveFile(parent, suggested, Q(TAskers::ProgramFilter));
}

QString AskSaveTextFile(QWidget* parent, const QString& suggested) {
    return Askers().SaveFile(parent, suggested, Q(TAskers::TextFilter));
}

TSaveAnswer AskSaveDiscardCancel(QWidget* parent, const QString& question) {
    return Askers().SaveDiscardCancel(parent, question);
}

TSaveManyAnswer AskSaveMany(QWidget* parent, const QString& question, const QStringList& files) {
    return Askers().SaveMany(parent, question, files);
}

TOpenAnswer AskReadOnlyOrEdit(QWidget* parent, const QString& question) {
    return Askers().ReadOnlyOrEdit(parent, question);
}

TDiskConflictAnswer AskDiskConflict(QWidget* parent, const QString& question) {
    return Askers().DiskConflict(parent, question);
}

bool AskYesNo(QWidget* parent, const QString& question) {
    return Askers().YesNo(parent, question);
}

std::optional<QString> AskText(QWidget* parent, const QString& title, const QString& label,
                               const QString& initial) {
    return Askers().Text(parent, title, label, initial);
}

std::optional<int> AskNumber(QWidget* parent, const QString& title, const QString& label, int value,
                             int min, int max) {
    return Askers().Number(parent, title, label, value, min, max);
}

} // namespace kiv::ui
