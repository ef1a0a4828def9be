#pragma once

// The bar under a code editor that finds and replaces: a find field, a replace
// row (shown on demand), and the options match case, whole words and regular
// expression. Matches lie within a line; a pattern that matches empty text
// finds nothing there.
//
// The matches in and around the lines in view are marked in the editor, and
// marked again as it scrolls. All of them are counted by a scan of the text in
// slices over event-loop turns, which also lets the next and previous match be
// found at once; a match near the cursor is found without waiting for it.
// Replace all edits in slices too, the editor read-only meanwhile, so a text
// of any size never holds the window; the slices are one compound edit of the
// editor's, undone and redone as one step, in slices as well.
//
// The keys (Ctrl+F, Ctrl+H, F3, Shift+F3) are the editor's actions, put on
// the code page: they act while the focus is anywhere on it. Escape closes
// the bar and gives the focus back to the editor. Tab goes down the two
// fields, then along the options and the buttons; the focus stays in the bar
// while replace all holds its buttons disabled.

#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QTextCursor>
#include <QWidget>

#include <cstdint>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;
class TCodeEditor;

// What the bar looks for, made into one expression.
struct TFindQuery {
    QString Text;
    bool CaseSensitive = false;
    bool WholeWords = false;
    bool Regex = false;

    // The expression; invalid (with its error) for a faulty regular
    // expression, empty for an empty text.
    QRegularExpression Pattern() const;
    // What a match becomes: the replacement as it is, or, for a regular
    // expression, with \0..\9 (the groups), \n, \t and \\ put in.
    static QString Expand(const QString& replacement, const QRegularExpressionMatch& match,
                          bool regex);
};

class TFindBar : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* TextFindHint = "Find";
    static constexpr const char* TextReplaceHint = "Replace with";
    static constexpr const char* TextMatchCase = "Match &case";
    static constexpr const char* TextWholeWords = "&Whole words";
    static constexpr const char* TextRegex = "Regular e&xpression";
    static constexpr const char* TextReplaceOne = "&Replace";
    static constexpr const char* TextReplaceAll = "Replace &all";
    static constexpr const char* TextShowReplace = "Show the replace row (Ctrl+H)";
    static constexpr const char* TextClose = "Close (Esc)";
    static constexpr const char* TextNotFound = "Not found: \"%1\"";
    static constexpr const char* TextWrappedToStart = "Search wrapped to the start";
    static constexpr const char* TextWrappedToEnd = "Search wrapped to the end";
    static constexpr const char* TextInvalidRegex = "Invalid regular expression: %1";
    static constexpr const char* TextReadOnly = "The text is read-only";
    static constexpr const char* TextReplacing = "Replacing…";
    static constexpr const char* TextReplaced = "Replaced: %1";
    static constexpr const char* TextCounting = "Counting…";
    static constexpr const char* TextMatchOf = "%1 of %2";
    static constexpr const char* TextMatches = "%1 matches";

    // Time of one slice of the count or of replace all, in milliseconds.
    static constexpr int SliceMs = 8;
    // Lines searched at once from the cursor before the count is waited for.
    static constexpr int NearLines = 2000;
    // Matches whose places the count keeps; beyond, it only counts.
    static constexpr int KeptMatches = 1 << 20;
    // Marks at most in the lines around the view (a huge line has many).
    static constexpr int MaxMarks = 2000;

    // Builds the bar, hidden, at the bottom of `page`, under `editor`; puts
    // the editor's find keys on the page.
    TFindBar(QWidget* page, TCodeEditor* editor);
    ~TFindBar() override;

    TFindQuery Query() const;

    // Shows the bar, the replace row too when asked, the find field focused
    // with its text selected (the selection's text when it is within a line).
    void Open(bool replace);
    // Hides the bar, clears the marks, and gives the focus to the editor.
    void Close();
    // The next (or previous) match from the selection, selected and shown;
    // says in the bar when the search wrapped or found nothing. A match may
    // come later, when the count reaches it.
    void Step(bool backwards);
    // Replaces the selected match, then goes to the next one.
    void ReplaceOne();
    // Replaces every match, in slices; FinishReplace does the rest at once.
    void ReplaceAll();
    void FinishReplace();
    bool Replacing() const { return replacing_; }
    // What the last replace all replaced.
    int ReplacedCount() const { return replaced_; }
    // The count done at once, and a step it held back made.
    void FinishCount();
    bool Counted() const { return counted_; }
    int MatchCount() const { return total_; }

    // Owned by the bar.
    QLineEdit* FindEdit = nullptr;
    QLineEdit* ReplaceEdit = nullptr;
    QCheckBox* CaseBox = nullptr;
    QCheckBox* WordsBox = nullptr;
    QCheckBox* RegexBox = nullptr;
    QPushButton* ReplaceButton = nullptr;
    QPushButton* ReplaceAllButton = nullptr;
    QToolButton* ReplaceToggle = nullptr;
    QWidget* ReplaceRow = nullptr;
    QLabel* Status = nullptr; // the outcome: wrapped, not found, an error
    QLabel* Count = nullptr;  // "3 of 120"

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TMatch {
        int Start;
        int Length;
    };
    enum class TWrap { None, ToStart, ToEnd };
    enum class TSearch { Found, End, Limit };

    // The query changed: marks and count, and with `step` the first match
    // from the selection's start.
    void Changed(bool step);
    void Say(const QString& text);
    // The expression of the fields; false for none (said in the bar when invalid).
    bool Compile();
    void Mark(bool force);
    void StartCount();
    void CountSlice(bool all);
    void ShowCount();
    // The first match starting at or after `from` (backwards: the last one
    // starting before it), within `lines` lines; End when there is none up
    // to the end (or the start) of the text.
    TSearch Search(int from, bool backwards, int lines, TMatch& found) const;
    // The same from the count, done, wrapping around; false for no match.
    bool FromCount(int from, bool backwards, TMatch& found, TWrap& wrap) const;
    // Makes the step from `from`, or leaves it for the count to make.
    void Go(int from, bool backwards);
    void Select(const TMatch& match, TWrap wrap);
    void NotFound();
    // The selection as a match of the pattern, with its groups; none when it is not one.
    QRegularExpressionMatch SelectedMatch() const;
    bool Editable();
    // A replace can start: a valid search (an empty one opens the replace
    // row) in an editable text, and no replace all under way.
    bool ReadyToReplace();
    void ReplaceSlice(bool all);
    void EndReplace();

    QPointer<TCodeEditor> editor_; // beside the bar on the page
    QRegularExpression pattern_;   // valid and not empty, or nothing to find
    bool valid_ = false;

    // The count: every match from the start of the text, in order.
    QTimer* counter_ = nullptr; // owned by the bar
    std::vector<TMatch> matches_;
    int total_ = 0;
    int countBlock_ = 0; // the next block to count
    bool counted_ = false;
    std::uint64_t countRevision_ = 0;
    // A step that waits for the count: from where, which way.
    bool stepWaits_ = false;
    int stepFrom_ = 0;
    bool stepBackwards_ = false;

    // The marks shown: for which lines and text.
    int markedFirst_ = -1;
    int markedLast_ = -1;
    std::uint64_t markedRevision_ = 0;

    // Replace all going on.
    QTimer* replacer_ = nullptr; // owned by the bar
    bool replacing_ = false;
    int replaceAt_ = 0; // where the next slice goes on
    int replaced_ = 0;
    QRegularExpression replacePattern_;
    QString replacement_;
    bool replaceRegex_ = false;
    std::uint64_t replaceRevision_ = 0;
    QPointer<QWidget> focusBack_; // the button that had the focus when it began
};
