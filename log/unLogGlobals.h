#pragma once

// Log nodes and log documents. A document receives messages (category code,
// type code, text) through PutMessage and presents them; a document may also
// own a tree of nodes, each with an identifier, a parent identifier and a text.
// A message reported by a node climbs to its document as the wire line
// "###<NewNode ParentNodeID=id>text</NewNode>", a request to add a child node.
//
// Usual use: make a document (or a descendant such as the fan-out or the text
// log file), hand it out as an ILogNode / ILogDocument and report through it.
// Documents are always ready: Initialize and Finalize do nothing.

#include "unDateTime.h"
#include "unKivObject.h"
#include "unLogInterfaces.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TLogDocumentA;

class TLogNode : public TKivObject, public virtual ILogNode {
public:
    // The wire line of a node message: the node's ID and the filled text.
    static constexpr const char* NodeMessageFormat = "###<NewNode ParentNodeID=%d>%s</NewNode>";

    TLogNode(TLogDocumentA* ownerDocument, int parentId, const std::string& text, int id);

    // ILogNode. Signals go to the owner document; the actions do nothing.
    kiv::Status NodeSignal(int value) override;
    kiv::Status NodeSignalEx(int value) override;
    kiv::Result<kiv::Ptr<ILogDocument>> GetDocument() override;
    kiv::Result<int> GetCategory() override;
    kiv::Result<int> GetID() override;
    kiv::Result<int> GetMsgType() override;
    kiv::Result<int> GetParentID() override;
    kiv::Result<int> GetKind() override;
    kiv::Result<std::string> GetText() override;
    // The setters of codes ignore a code that is not in their table.
    kiv::Status SetCategory(int categoryCode) override;
    kiv::Status SetID(int id) override;
    kiv::Status SetMsgType(int typeCode) override;
    kiv::Status SetText(const std::string& text) override;
    kiv::Status SetParentID(int parentId) override;
    kiv::Status SetKind(int kindCode) override;
    kiv::Status NodeAction() override;
    kiv::Status NodeActionEx() override;

    // Fills the format (a mismatch raises EKivError) and sends the wire line.
    int MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {}) override;
    // Passes the message to the owner document; -1 without one or when it fails.
    kiv::Result<int> PutMessage(int categoryCode, int typeCode, const std::string& text) override;

    kiv::TDateTime Created = 0; // the moment the node was created
    int ID = 0;                 // unique within its document, unless given twice
    std::string Text;
    std::string Text2; // part of the family's node record; nothing uses it
    TMessageType MsgType = mtNone;
    TMessageCategory Category = mcNone;
    // Not counted: the document keeps its nodes, and clears this link when it
    // goes, so a node that outlives it reports to nobody.
    TLogDocumentA* OwnerDocument = nullptr;
    int ParentID = 0;      // 0 = no parent
    std::uint8_t Kind = 0; // index into NodeKindCodes

protected:
    void* GetInterface(const kiv::Guid& iid) override;
};

class TLogDocument : public TLogNode, public virtual ILogDocument {
public:
    // The shape of Message: (category, type, format, arguments) -> delivered.
    using TMessageHandler = std::function<bool(TMessageCategory, TMessageType, const std::string&,
                                               const kiv::FormatArgs&)>;

    TLogDocument(TLogDocumentA* ownerDocument, const std::string& text);

    kiv::Status DocumentAction() override;   // runs NodeAction
    kiv::Status DocumentActionEx() override; // runs NodeActionEx

    // A document is always ready: both answer true and change nothing.
    kiv::Result<bool> Initialize() override;
    kiv::Result<bool> Finalize() override;

    // Handed to MessageHandler when set; false otherwise.
    bool Message(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {}) override;
    // A format that does not match its arguments is delivered unfilled.
    int MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {}) override;

    virtual void SetMasks(int categoryMask, int typeMask);
    // The base keeps no nodes: it finds and creates nothing.
    virtual kiv::Ptr<TLogNode> FindNode(int id);
    virtual kiv::Ptr<TLogNode> AddNode(std::uint8_t kind, const std::string& text, int parentId,
                                       int id);

    TMessageHandler MessageHandler;
    kiv::Ptr<IXMLNode> Settings; // part of the family's document record; nothing uses it
    int CategoryMask = 0;        // stored by SetMasks; nothing reads the masks
    int TypeMask = 0;

protected:
    void* GetInterface(const kiv::Guid& iid) override;
};

// A document that keeps the nodes it creates.
class TLogDocumentA : public TLogDocument {
public:
    // The text of a new node: this date and time, a blank, the given text.
    static constexpr const char* NodeTimePattern = "dd.mm.yyyy hh:mm:ss";

    TLogDocumentA(TLogDocumentA* ownerDocument, const std::string& text);
    ~TLogDocumentA() override;

    kiv::Status DestroyContents() override;

    // The first node, in creation order, with this ID; empty when none has it.
    kiv::Ptr<TLogNode> FindNode(int id) override;
    // Creates a node owned by this document. An id of 0 means "count of nodes
    // + 1", so an explicit id may later be given again. The kind is not stored.
    kiv::Ptr<TLogNode> AddNode(std::uint8_t kind, const std::string& text, int parentId,
                               int id) override;

    // Counted, in creation order: the nodes live as long as their document
    // (nothing else need hold them) and never point at a freed document.
    std::vector<kiv::Ptr<TLogNode>> Nodes;

private:
    void ReleaseNodes();
};
