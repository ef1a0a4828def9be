#pragma once

// The questions the window asks: file dialogs, "save, discard or cancel",
// "overwrite, save elsewhere, reload or cancel" (the file changed on disk),
// yes or no, a text, a number. Each goes through a replaceable function, so
// that tests answer in place of the user (as SetErrorPresenter does for error
// boxes). The defaults are Qt's dialogs; on a platform nobody sees
// (offscreen, minimal) they answer "cancel" at once instead of waiting.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace kiv::ui {

enum class TSaveAnswer { Save, Discard, Cancel };
// A file another window has open: a read-only view of it, or open it anyway.
enum class TOpenAnswer { ReadOnly, Edit, Cancel };
// The file changed on disk since it was read or saved: write over it, save the
// text elsewhere, drop the edits for the disk's version, or do nothing.
enum class TDiskConflictAnswer { Overwrite, SaveElsewhere, Reload, Cancel };

struct TAskers {
    // The buttons of the disk conflict question.
    static constexpr const char* TextOverwrite = "&Overwrite";
    static constexpr const char* TextSaveElsewhere = "Save &As…";
    static constexpr const char* TextReload = "&Reload";
    // The buttons of the "read-only or open anyway" question.
    static constexpr const char* TextReadOnlyButton = "Read-only view";
    static constexpr const char* TextOpenAnywayButton = "Open anyway";

    // Files to open (none: cancelled); `folder` is where the dialog starts.
    std::function<QStringList(QWidget*, const QString& folder)> OpenFiles;
    // The file to save to ("" : cancelled); `suggested` is the name offered.
    std::function<QString(QWidget*, const QString& suggested)> SaveFile;
    std::function<TSaveAnswer(QWidget*, const QString& question)> SaveDiscardCancel;
    std::function<TOpenAnswer(QWidget*, const QString& question)> ReadOnlyOrEdit;
    std::function<TDiskConflictAnswer(QWidget*, const QString& question)> DiskConflict;
    std::function<bool(QWidget*, const QString& question)> YesNo;
    std::function<std::optional<QString>(QWidget*, const QString& title, const QString& label,
                                         const QString& initial)>
        Text;
    std::function<std::optional<int>(QWidget*, const QString& title, const QString& label,
                                     int value, int min, int max)>
        Number;
};

// The functions in use; a test replaces members and puts them back.
TAskers& Askers();
// Qt's dialogs.
TAskers DefaultAskers();

QStringList AskOpenFiles(QWidget* parent, const QString& folder);
QString AskSaveFile(QWidget* parent, const QString& suggested);
TSaveAnswer AskSaveDiscardCancel(QWidget* parent, const QString& question);
TOpenAnswer AskReadOnlyOrEdit(QWidget* parent, const QString& question);
TDiskConflictAnswer AskDiskConflict(QWidget* parent, const QString& question);
bool AskYesNo(QWidget* parent, const QString& question);
std::optional<QString> AskText(QWidget* parent, const QString& title, const QString& label,
                               const QString& initial);
std::optional<int> AskNumber(QWidget* parent, const QString& title, const QString& label, int value,
                             int min, int max);

} // namespace kiv::ui
