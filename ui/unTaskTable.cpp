/*
 * Serves the task rows to Qt's views as a flat table. SetRows replaces the whole vector inside a
 * model reset, and data builds each cell only when a view asks for it. Text and Result cells show
 * a shortened first line, and their tooltips carry the full text.
 */
#include "unTaskTable.h"

namespace {

// The first line, cut: a cell lays out what it shows, and a task may be 64 KB.
QString CellText(const std::string& text) {
    // Only CellChars*4 bytes are converted, which is enough for CellChars characters even at four
    // UTF-8 bytes each, so a 64 KB text is never converted whole.
    QString cell = QString::fromStdString(text.substr(0, TTaskTableModel::CellChars * 4));
    const qsizetype lineEnd = cell.indexOf(QLatin1Char('\n'));
    // The ellipsis is added when anything was dropped. For example, a 900-byte one-line ASCII text
    // is sliced to 800 bytes, cut to 200 characters, and shown as those 200 plus "…".
    const bool cut = lineEnd >= 0 || cell.size() > TTaskTableModel::CellChars ||
                     text.size() > static_cast<std::size_t>(TTaskTableModel::CellChars) * 4;
    if (lineEnd >= 0)
        cell.truncate(lineEnd);
    if (cell.size() > TTaskTableModel::CellChars)
        cell.truncate(TTaskTableModel::CellChars);
    return cut ? cell + QStringLiteral("…") : cell;
}

} // namespace

void TTaskTableModel::SetRows(std::vector<TZemTaskRow> rows) {
    beginResetModel();
    // The reset makes attached views drop every index and row count, then read the new rows
    // afresh.
    rows_ = std::move(rows);
    endResetModel();
}

const TZemTaskRow* TTaskTableModel::RowAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

int TTaskTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table has no child rows, so any valid parent gets zero.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TTaskTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TTaskTableModel::data(const QModelIndex& index, int role) const {
    const TZemTaskRow* row = RowAt(index.row());
    // An index out of range, or any role but display and tooltip, gets an empty QVariant.
    if (!row || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const bool tip = role == Qt::ToolTipRole;
    switch (index.column()) {
    case ColText:
        return tip ? QString::fromStdString(row->Text) : CellText(row->Text);
    case ColState:
        return QString::fromStdString(TaskStateText(*row));
    case ColAdded:
        return QString::fromStdString(TaskTimeText(row->Added));
    case ColTaken:
        return QString::fromStdString(TaskTimeText(row->Taken));
    case ColEnded:
        return QString::fromStdString(TaskTimeText(row->Ended));
    case ColResult:
        return tip ? QString::fromStdString(row->Result) : CellText(row->Result);
    default:
        return {};
    }
}

QVariant TTaskTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    // Row headers count from one, so section 0 shows 1.
    if (orientation == Qt::Vertical)
        return section + 1;
    static const char* const Titles[ColumnCount] = {"Task",  "State", "Added",
                                                    "Taken", "Ended", "Result"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(Titles[section])
                                                 : QVariant();
}
