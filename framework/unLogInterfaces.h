#pragma once

// The log interfaces. Messages climb from objects to log nodes and from nodes
// to the documents that present them. Declared here because every managed
// object holds a log node; the log library implements them.

#include "unKivObject.h"

class ILogDocument;

class ILogNode : public virtual IKivObject {
public:
    static constexpr kiv::Guid IID = {
        0x3F0B5C21, 0x7D4A, 0x4E8B, {0xA1, 0x6C, 0x52, 0x0D, 0x91, 0x3E, 0x7B, 0x11}};

    virtual kiv::Status NodeSignal(int value) = 0;
    virtual kiv::Status NodeSignalEx(int value) = 0;
    virtual kiv::Result<kiv::Ptr<ILogDocument>> GetDocument() = 0;
    virtual kiv::Result<int> GetCategory() = 0;
    virtual kiv::Result<int> GetID() = 0;
    virtual kiv::Result<int> GetMsgType() = 0;
    virtual kiv::Result<int> GetParentID() = 0;
    virtual kiv::Result<int> GetKind() = 0;
    virtual kiv::Result<std::string> GetText() = 0;
    virtual kiv::Status SetCategory(int categoryCode) = 0;
    virtual kiv::Status SetID(int id) = 0;
    virtual kiv::Status SetMsgType(int typeCode) = 0;
    virtual kiv::Status SetText(const std::string& text) = 0;
    virtual kiv::Status SetParentID(int parentId) = 0;
    virtual kiv::Status SetKind(int kindCode) = 0;
    virtual kiv::Status NodeAction() = 0;
    virtual kiv::Status NodeActionEx() = 0;

protected:
    ~ILogNode() = default;
};

class ILogDocument : public virtual ILogNode {
public:
    static constexpr kiv::Guid IID = {
        0x3F0B5C21, 0x7D4A, 0x4E8B, {0xA1, 0x6C, 0x52, 0x0D, 0x91, 0x3E, 0x7B, 0x12}};

    virtual kiv::Status DocumentAction() = 0;
    virtual kiv::Status DocumentActionEx() = 0;

protected:
    ~ILogDocument() = default;
};

class ILogDocuments : public virtual ILogDocument {
public:
    static constexpr kiv::Guid IID = {
        0x3F0B5C21, 0x7D4A, 0x4E8B, {0xA1, 0x6C, 0x52, 0x0D, 0x91, 0x3E, 0x7B, 0x13}};

    // Attaches a document (counted) and answers its index, 0 for the first.
    virtual kiv::Result<int> AddDocument(const kiv::Ptr<ILogDocument>& document) = 0;

protected:
    ~ILogDocuments() = default;
};
