#pragma once

// Shared pieces of the log tests: a document that journals every call that
// reaches it (the folder and file helpers are in tests/support).

#include "unLogGlobals.h"

#include <string>
#include <vector>

namespace logtest {

// Records every call that reaches it into a journal shared by several documents,
// each entry prefixed with the document's name.
class TRecordingDocument : public TLogDocumentA {
public:
    TRecordingDocument(std::vector<std::string>* journal, std::string name, int answer = 1,
                       TLogDocumentA* owner = nullptr)
        : TLogDocumentA(owner, name), journal_(journal), name_(std::move(name)), answer_(answer) {}

    bool Fail = false; // PutMessage answers a failure status

    kiv::Result<int> PutMessage(int categoryCode, int typeCode, const std::string& text) override {
        if (Fail)
            return kiv::Status::Fail("document failed");
        Note(std::to_string(categoryCode) + "/" + std::to_string(typeCode) + " " + text);
        return answer_;
    }
    kiv::Status NodeSignal(int value) override {
        Note("signal " + std::to_string(value));
        return kiv::Status::Ok();
    }
    kiv::Status NodeSignalEx(int value) override {
        Note("signalEx " + std::to_string(value));
        return kiv::Status::Ok();
    }
    kiv::Status NodeActionEx() override {
        Note("actionEx");
        return kiv::Status::Ok();
    }
    kiv::Result<bool> LoadConfigs(const kiv::Ptr<IXMLNode>& node) override {
        Note(node ? "load node" : "load empty");
        return true;
    }
    kiv::Result<bool> SaveConfigs(const kiv::Ptr<IXMLNode>& node) override {
        Note(node ? "save node" : "save empty");
        return true;
    }

private:
    void Note(const std::string& entry) { journal_->push_back(name_ + ": " + entry); }

    std::vector<std::string>* journal_;
    std::string name_;
    int answer_;
};

} // namespace logtest
