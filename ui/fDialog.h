#pragma once

// Template dialogs with an "Ok" and an "Отмена" button. TfmDialogMemo adds a
// text area for lines of text (AddLine), TfmDialogMemoInput an input area
// below it. Usual use:
//
//   auto* dialog = CreateForm<TfmDialogMemoInput>(owner);
//   dialog->Initialize();
//   dialog->AddLine("...");
//   dialog->ShowModal();
//   dialog->FreeForm();

#include "unKivForm.h"

class QPushButton;
class TMemo;

class TfmDialog : public TfmShablon {
    Q_OBJECT
public:
    static constexpr int ButtonPanelHeight = 40;

    explicit TfmDialog(QWidget* owner) : TfmShablon(owner, Qt::Dialog) {}

    void DoCreate() override;
    // Lays the two buttons out with equal gaps across the window's width.
    void Resized() override;
    // Kept in the family's order of operations; nothing calls them.
    virtual void DialogAction1() {}
    virtual void DialogAction2() {}

protected:
    // Escape answers as "Отмена" does.
    void keyPressEvent(QKeyEvent* event) override;

public:
    // Owned by the dialog (Qt parents).
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
    TPanel* ButtonPanel = nullptr;
};

class TfmDialogMemo : public TfmDialog {
    Q_OBJECT
public:
    static constexpr int SeparatorLength = 32;

    explicit TfmDialogMemo(QWidget* owner) : TfmDialog(owner) {}

    void DoCreate() override;
    // Adds one line; "-" and "=" add a separator of 32 such characters.
    void AddLine(const std::string& text);

    TMemo* TextMemo = nullptr; // owned by the dialog
};

class TfmDialogMemoInput : public TfmDialogMemo {
    Q_OBJECT
public:
    static constexpr int TextMemoHeight = 100;

    explicit TfmDialogMemoInput(QWidget* owner) : TfmDialogMemo(owner) {}

    void DoCreate() override;

    TMemo* InputMemo = nullptr; // owned by the dialog
};
