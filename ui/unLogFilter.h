#pragma once

// The bar above a log page that narrows its lines and searches them: a list
// of types, a list of categories, a filter field that narrows as one types and
// a search field with its outcome. The filter field waits for a short pause in
// the typing, so a burst of keys filters once; the lists filter at once.
//
// Ctrl+F (to the search field), F3 and Shift+F3 (next, previous) belong to the
// page, as widget-with-children shortcuts: they act only while the focus is on
// the page, so they never take the keys of the code editor or another page.
//
// The bar takes no room until it is used: Ctrl+F (or F3 with nothing to
// find yet) shows it, Escape in it hides it again and clears its filter, so
// no line stays hidden behind a bar nobody sees.
//
// The bar only says what the user asks for; the page hides its lines and
// searches them (TLogControl for the log tree, TMemoFilter for a memo).

#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

struct TLogFilter {
    static constexpr int Any = -1;

    int Type = Any;     // a TMessageType, or Any
    int Category = Any; // a TMessageCategory, or Any
    QString Text;       // a part of the shown line, in any case; empty: any

    bool Empty() const { return Type == Any && Category == Any && Text.isEmpty(); }
    // A line of unknown category (Any) passes only while no category is chosen.
    bool Matches(int type, int category, const QString& shown) const;
};

class TLogFilterBar : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* TextAllTypes = "Все типы";
    static constexpr const char* TextInfo = "Информация";
    static constexpr const char* TextWarnings = "Предупреждения";
    static constexpr const char* TextErrors = "Ошибки";
    static constexpr const char* TextAllCategories = "Все категории";
    // The lists' names for a screen reader.
    static constexpr const char* TextTypes = "Типы строк";
    static constexpr const char* TextCategories = "Категории строк";
    static constexpr const char* TextFilter = "Фильтр";
    static constexpr const char* TextFind = "Найти";
    static constexpr const char* TextFindNext = "Найти далее";
    static constexpr const char* TextFindPrevious = "Найти назад";
    static constexpr const char* TextNotFound = "Не найдено: \"%1\"";
    static constexpr const char* TextWrappedToStart = "Поиск продолжен с начала";
    static constexpr const char* TextWrappedToEnd = "Поиск продолжен с конца";
    // The pause in typing after which the filter field narrows the page.
    static constexpr int PauseMs = 150;

    enum class TFound { Found, Wrapped, NotFound };

    // Builds the bar at the top of `page` and puts the find keys on the page.
    explicit TLogFilterBar(QWidget* page);

    TLogFilter Filter() const;
    // Hides the type and category lists, for a page whose lines have neither.
    void SetKindsShown(bool shown);
    // A change of the filter field that waits for the pause is applied now.
    void ApplyNow();
    // Ctrl+F: the bar shown, the search field focused, its text selected.
    void StartFind();
    // Escape: the bar hidden, its filter cleared, the focus back on the page.
    void Close();
    // F3 / Shift+F3: the next or previous line holding the search text, from
    // the current one; with no search text, the search field.
    void FindNext(bool backwards);

    // The filter changed; the page narrows its lines.
    std::function<void(const TLogFilter&)> OnFilter;
    // Searches the page for a text, in any case; the bar shows the outcome.
    std::function<TFound(const QString& text, bool backwards)> OnFind;
    // The bar closed: the page takes the focus back.
    std::function<void()> OnClosed;

    // Owned by the bar.
    QComboBox* Types = nullptr;
    QComboBox* Categories = nullptr;
    QLineEdit* FilterEdit = nullptr;
    QLineEdit* FindEdit = nullptr;
    QLabel* Status = nullptr;
    // Owned by the bar, shown on the page (and in its context menu).
    QAction* FindAction = nullptr;
    QAction* FindNextAction = nullptr;
    QAction* FindPreviousAction = nullptr;
    QAction* CloseAction = nullptr; // Escape, while the focus is in the bar

private:
    void Changed();

    QTimer* pause_ = nullptr; // owned by the bar
};

// Narrows and searches the lines of a memo for a bar, whose child it is. A
// line that does not hold the filter's text is hidden, not removed: its text
// stays in the memo and shows again when the filter is cleared. Lines added
// while a filter is set are narrowed as they come. The memo is looked up when
// it is first needed, since the page may get it after the bar.
class TMemoFilter : public QObject {
    Q_OBJECT
public:
    // Takes the bar's OnFilter and OnFind.
    TMemoFilter(TLogFilterBar* bar, std::function<QPlainTextEdit*()> memo);

    void Apply(const QString& text);
    TLogFilterBar::TFound Find(const QString& text, bool backwards);

private:
    QPlainTextEdit* Memo();

    std::function<QPlainTextEdit*()> find_; // the memo on the page, or null
    QPointer<QPlainTextEdit> bound_;        // the memo whose new lines are narrowed
    QString text_;
};
