#pragma once

// The workbench's guide (docs/guide.md, built into the program): a window of
// its own beside the main one, with the guide's text, a contents list of its
// headings and a search field. A click or Enter on a heading goes to its
// section; typing in the search field finds the text from where the last
// match began, Enter and F3 find the next place, Shift+Enter and Shift+F3 the
// one before, going round the ends once (the bar under the field says so).

#include <QString>
#include <QWidget>

#include <string_view>

class QEvent;
class QLabel;
class QLineEdit;
class QTextBlock;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

// The bytes of docs/guide.md.
std::string_view GuideMarkdown();

class TGuideWindow : public QWidget {
public:
    static constexpr const char* TextTitle = "Zem_Developer Guide";
    static constexpr const char* TextContents = "Contents";
    static constexpr const char* TextSearch = "Search";
    static constexpr const char* TextSearchHint = "Search the guide (Enter, F3: next)";
    static constexpr const char* TextGuide = "Guide";
    static constexpr const char* TextNotFound = "Not found: \"%1\"";
    static constexpr const char* TextWrappedToStart = "Search wrapped to the start";
    static constexpr const char* TextWrappedToEnd = "Search wrapped to the end";

    explicit TGuideWindow(QWidget* parent = nullptr);

    // Finds the search field's text after the current match (before it when
    // `backward`); `again` starts at the match's beginning, so that typing
    // more keeps the same place when it still matches. False when not found.
    bool Find(bool backward = false, bool again = false);
    // Goes to the section of the heading item.
    void GoTo(QTreeWidgetItem* item);
    // The heading's text of the section that holds the cursor, "" before the first.
    QString CurrentSection() const;

    QLineEdit* Search = nullptr;
    QLabel* SearchState = nullptr;
    QTreeWidget* Contents = nullptr;
    QTextBrowser* Text = nullptr;

protected:
    // Enter and Shift+Enter in the search field.
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void FillContents();
    QTreeWidgetItem* SectionItem() const;
    // The block's top at the top of the view.
    void ScrollTo(const QTextBlock& block);
    // The contents list's current item follows the cursor.
    void FollowCursor();
};
