#pragma once

// The questions the window asks: file dialogs, "save, discard or cancel" (of
// one program or of several at once), "overwrite, save elsewhere, reload or
// cancel" (the file changed on disk), yes or no, a text, a number. Each goes
// through a replaceable function, so that tests answer in place of the user
// (as SetErrorPresenter does for error boxes). The defaults are Qt's dialogs;
// on a platform nobody sees (offscreen, minimal) they answer "cancel" at once
// instead of waiting.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QListWidget;
class QWidget;

namespace kiv::ui {

enum class TSaveAnswer { Save, Discard, Cancel };
// Several modified programs at once: save the chosen ones (the others are
// dropped), drop them all, or do nothing.
struct TSaveManyAnswer {
    TSaveAnswer Answer = TSaveAnswer::Cancel;
    std::vector<bool> Chosen; // one per file, in the order asked; for Save
};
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
    static constexpr const char* TextReadOnlyButton = "&Read-only view";
    static constexpr const char* TextOpenAnywayButton = "&Open anyway";
    // The buttons of the "save, discard or cancel" questions, and every Cancel.
    static constexpr const char* TextSaveButton = "&Save";
    static constexpr const char* TextDiscardButton = "&Discard";
    static constexpr const char* TextDiscardAllButton = "&Discard All";
    static constexpr const char* TextCancelButton = "&Cancel";
    static constexpr const char* TextOkButton = "&OK";
    // The file types the file dialogs offer.
    static constexpr const char* ProgramFilter = "Zem programs (*.zem *.xml);;All files (*)";
    static constexpr const char* TextFilter = "Text files (*.txt);;All files (*)";

    // Files to open (none: cancelled); `folder` is where the dialog starts.
    std::function<QStringList(QWidget*, const QString& folder)> OpenFiles;
    // The file to save to ("" : cancelled); `suggested` is the name offered,
    // `filter` the file types (one of the filters above).
    std::function<QString(QWidget*, const QString& suggested, const QString& filter)> SaveFile;
    std::function<TSaveAnswer(QWidget*, const QString& question)> SaveDiscardCancel;
    // One question for several programs: `files` are listed, each with a box
    // to tick, ticked at first.
    std::function<TSaveManyAnswer(QWidget*, const QString& question, const QStringList& files)>
        SaveMany;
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

// The question of SaveMany as Qt shows it: the text, the files with their boxes,
// and "Save", "Discard All" and "Cancel".
class TSaveManyDialog : public QDialog {
public:
    TSaveManyDialog(QWidget* parent, const QString& question, const QStringList& files);
    // What was clicked; Cancel also when the dialog was closed otherwise.
    TSaveManyAnswer Answer() const;

    QListWidget* Files = nullptr;
    QAbstractButton* SaveButton = nullptr;
    QAbstractButton* DiscardAllButton = nullptr;
    QAbstractButton* CancelButton = nullptr;

private:
    TSaveAnswer clicked_ = TSaveAnswer::Cancel;
};

// The functions in use; a test replaces members and puts them back.
TAskers& Askers();
// Qt's dialogs.
TAskers DefaultAskers();

QStringList AskOpenFiles(QWidget* parent, const QString& folder);
// A program to save; a text (a log, a report) to save.
QString AskSaveFile(QWidget* parent, const QString& suggested);
QString AskSaveTextFile(QWidget* parent, const QString& suggested);
TSaveAnswer AskSaveDiscardCancel(QWidget* parent, const QString& question);
TSaveManyAnswer AskSaveMany(QWidget* parent, const QString& question, const QStringList& files);
TOpenAnswer AskReadOnlyOrEdit(QWidget* parent, const QString& question);
TDiskConflictAnswer AskDiskConflict(QWidget* parent, const QString& question);
bool AskYesNo(QWidget* parent, const QString& question);
std::optional<QString> AskText(QWidget* parent, const QString& title, const QString& label,
                               const QString& initial);
std::optional<int> AskNumber(QWidget* parent, const QString& title, const QString& label, int value,
                             int min, int max);

} // namespace kiv::ui
