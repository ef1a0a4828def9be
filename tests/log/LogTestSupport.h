#pragma once

// Shared pieces of the log tests: a private temporary folder, file helpers and
// a document that records what reaches it.

#include "unLogGlobals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace logtest {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zemlog.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The lines of a log file without their CR LF ends.
inline std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(content.substr(start, end - start));
    if (start < content.size())
        lines.push_back(content.substr(start)); // an unterminated tail shows up in asserts
    return lines;
}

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
