#pragma once

// TfmAbout: the About box. It repeats the caption of the window that opened it
// and lists the texts of the program file's version block under the program's
// icon. Created by the About command, shown modally and deleted.

#include "unKivGlobals.h"

#include <QDialog>

#include <optional>

class QFrame;
class QLabel;
class QPushButton;

class TfmAbout : public QDialog {
    Q_OBJECT
public:
    // The web page of the product family, the link label's design caption.
    static constexpr const char* FamilyAddress = "https://zem.example.org/";

    // Reads the version block of the running program unless `version` is given.
    explicit TfmAbout(QWidget* owner, std::optional<kiv::TFileVersionInfo> version = std::nullopt);

    // The lines shown under the product name for a version block, each ending
    // with a line break; empty fields are left out.
    static QString VersionText(const kiv::TFileVersionInfo& version);

    // Opens the link label's caption; an empty caption opens nothing.
    void lbWWWClick();

    // Owned by the box (Qt parents).
    QLabel* lbCopyright = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* lbName = nullptr;
    QLabel* lbWWW = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* BitBtn1 = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate(const std::optional<kiv::TFileVersionInfo>& version);
};
