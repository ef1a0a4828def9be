#pragma once

// The tasks service's list on the Tasks page: a table model over the rows
// read from the service (zemTaskList.h), one task a row, in id order. Cells
// are made only for the rows on screen, so ten thousand tasks cost no more to
// show than ten.

#include "zemTaskList.h"

#include <QAbstractTableModel>

#include <vector>

class TTaskTableModel : public QAbstractTableModel {
public:
    enum TColumn { ColText, ColState, ColAdded, ColTaken, ColEnded, ColResult, ColumnCount };
    // A cell shows the first line of a text, cut here; the tooltip holds it all.
    static constexpr int CellChars = 200;

    using QAbstractTableModel::QAbstractTableModel;

    // Shows these rows instead of the ones shown.
    void SetRows(std::vector<TZemTaskRow> rows);
    const std::vector<TZemTaskRow>& Rows() const { return rows_; }
    // The row at a model index's row, or nullptr.
    const TZemTaskRow* RowAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<TZemTaskRow> rows_;
};
