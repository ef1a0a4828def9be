#include "unAsk.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace kiv::ui {

namespace {

const QString ProgramFilter = QStringLiteral("Zem programs (*.zem *.xml);;All files (*)");

// A dialog on a platform that nobody sees would wait for ever.
bool CanAsk() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QString Title() {
    return QCoreApplication::applicationName();
}

} // namespace

TAskers DefaultAskers() {
    TAskers askers;
    askers.OpenFiles = [](QWidget* parent, const QString& folder) {
        if (!CanAsk())
            return QStringList();
        return QFileDialog::getOpenFileNames(parent, QStringLiteral("Open"), folder, ProgramFilter);
    };
    askers.SaveFile = [](QWidget* parent, const QString& suggested) {
        if (!CanAsk())
            return QString();
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save As"), suggested,
                                            ProgramFilter);
    };
    askers.SaveDiscardCancel = [](QWidget* parent, const QString& question) {
        if (!CanAsk())
            return TSaveAnswer::Cancel;
        const auto answer = QMessageBox::question(
            parent, Title(), question,
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        return answer == QMessageBox::Save      ? TSaveAnswer::Save
               : answer == QMessageBox::Discard ? TSaveAnswer::Discard
                                                : TSaveAnswer::Cancel;
    };
    askers.ReadOnlyOrEdit = [](QWidget* parent, const QString& question) {
        if (!CanAsk())
            return TOpenAnswer::Cancel;
        QMessageBox box(QMessageBox::Question, Title(), question, QMessageBox::Cancel, parent);
        QPushButton* readOnly =
            box.addButton(QString::fromUtf8(TAskers::TextReadOnlyButton), QMessageBox::AcceptRole);
        QPushButton* edit = box.addButton(QString::fromUtf8(TAskers::TextOpenAnywayButton),
                                          QMessageBox::DestructiveRole);
        box.setDefaultButton(readOnly); // the safe side
        box.exec();
        return box.clickedButton() == readOnly ? TOpenAnswer::ReadOnly
               : box.clickedButton() == edit   ? TOpenAnswer::Edit
                                               : TOpenAnswer::Cancel;
    };
    askers.DiskConflict = [](QWidget* parent, const QString& question) {
        if (!CanAsk())
            return TDiskConflictAnswer::Cancel;
        QMessageBox box(QMessageBox::Warning, Title(), question, QMessageBox::Cancel, parent);
        QPushButton* overwrite =
            box.addButton(QString::fromUtf8(TAskers::TextOverwrite), QMessageBox::DestructiveRole);
        QPushButton* elsewhere =
            box.addButton(QString::fromUtf8(TAskers::TextSaveElsewhere), QMessageBox::AcceptRole);
        QPushButton* reload =
            box.addButton(QString::fromUtf8(TAskers::TextReload), QMessageBox::ResetRole);
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        const QAbstractButton* clicked = box.clickedButton();
        return clicked == overwrite   ? TDiskConflictAnswer::Overwrite
               : clicked == elsewhere ? TDiskConflictAnswer::SaveElsewhere
               : clicked == reload    ? TDiskConflictAnswer::Reload
                                      : TDiskConflictAnswer::Cancel;
    };
    askers.YesNo = [](QWidget* parent, const QString& question) {
        return CanAsk() && QMessageBox::question(parent, Title(), question) == QMessageBox::Yes;
    };
    askers.Text = [](QWidget* parent, const QString& title, const QString& label,
                     const QString& initial) -> std::optional<QString> {
        bool ok = false;
        const QString text =
            CanAsk() ? QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok)
                     : QString();
        return ok ? std::optional<QString>(text) : std::nullopt;
    };
    askers.Number = [](QWidget* parent, const QString& title, const QString& label, int value,
                       int min, int max) -> std::optional<int> {
        bool ok = false;
        const int number =
            CanAsk() ? QInputDialog::getInt(parent, title, label, value, min, max, 1, &ok) : 0;
        return ok ? std::optional<int>(number) : std::nullopt;
    };
    return askers;
}

TAskers& Askers() {
    static TAskers askers = DefaultAskers();
    return askers;
}

QStringList AskOpenFiles(QWidget* parent, const QString& folder) {
    return Askers().OpenFiles(parent, folder);
}

QString AskSaveFile(QWidget* parent, const QString& suggested) {
    return Askers().SaveFile(parent, suggested);
}

TSaveAnswer AskSaveDiscardCancel(QWidget* parent, const QString& question) {
    return Askers().SaveDiscardCancel(parent, question);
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
