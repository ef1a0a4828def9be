#pragma once

// Shared pieces of the window tests: the recorder of handler errors, an
// in-memory configuration section, a log that keeps what it receives, and a
// program home folder of the test's own.

#include "unLogGlobals.h"

#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

// The errors that event handlers reported since the last Clear.
std::vector<QString>& RecordedErrors();

// A "FormMain" section under the root "Config" of a fresh in-memory document.
kiv::Ptr<IXMLNode> NewFormSection();

// A log document that keeps every message as "category code|type code|text".
class TRecordingLog : public TLogDocument {
public:
    TRecordingLog() : TLogDocument(nullptr, std::string()) {}
    kiv::Result<int> PutMessage(int categoryCode, int typeCode, const std::string& text) override {
        Lines.push_back(std::to_string(categoryCode) + "|" + std::to_string(typeCode) + "|" + text);
        return 1;
    }
    std::vector<std::string> Lines;
};

// Points ZEM_HOME at a fresh temporary folder while the object lives.
class THomeFolder {
public:
    THomeFolder();
    ~THomeFolder();
    QString Path() const { return dir_.path(); }
    QString File(const QString& relative) const { return dir_.path() + "/" + relative; }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
    bool hadPrevious_;
};
