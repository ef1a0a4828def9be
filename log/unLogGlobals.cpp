/*
 * Holds the behaviour of nodes, plain documents and node-keeping documents. A node sends its
 * messages and signals to OwnerDocument, converting its enum values to wire codes through the kiv
 * code tables, and the setters convert back through IndexOfCode. TLogDocument turns MessageW into
 * a coded PutMessage call, which subclasses override to deliver. TLogDocumentA creates nodes,
 * keeps them in Nodes and clears their owner link when it releases them.
 */
#include "unLogGlobals.h"

#include "unKivAssert.h"
#include "unKivGlobals.h"

#include <cstddef>

using kiv::Ptr;
using kiv::Result;
using kiv::SafeCall;
using kiv::Status;

namespace {

// The first index of the table holding the code, or -1.
template <std::size_t N> int IndexOfCode(const std::array<int, N>& table, int code) {
    // Linear search: when a code appears twice, the lower index wins.
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == code)
            return static_cast<int>(i);
    return -1;
}

} // namespace

// TLogNode ----------------------------------------------------------------------------

TLogNode::TLogNode(TLogDocumentA* ownerDocument, int parentId, const std::string& text, int id)
    : Created(kiv::Now()), ID(id), Text(text), OwnerDocument(ownerDocument), ParentID(parentId) {
}

void* TLogNode::GetInterface(const kiv::Guid& iid) {
    if (iid == ILogNode::IID)
        return static_cast<ILogNode*>(this);
    return TKivObject::GetInterface(iid);
}

Status TLogNode::NodeSignal(int value) {
    return SafeCall([&] {
        // A node without an owner accepts the signal and does nothing.
        if (OwnerDocument)
            OwnerDocument->NodeSignal(value).Check();
    });
}

Status TLogNode::NodeSignalEx(int value) {
    return SafeCall([&] {
        if (OwnerDocument)
            OwnerDocument->NodeSignalEx(value).Check();
    });
}

Result<Ptr<ILogDocument>> TLogNode::GetDocument() {
    // Wraps the raw link, which is null after the owner has released its nodes.
    return Ptr<ILogDocument>(OwnerDocument);
}

Result<int> TLogNode::GetCategory() {
    return kiv::CategoryCode(Category);
}

Result<int> TLogNode::GetID() {
    return ID;
}

Result<int> TLogNode::GetMsgType() {
    return kiv::TypeCode(MsgType);
}

Result<int> TLogNode::GetParentID() {
    return ParentID;
}

Result<int> TLogNode::GetKind() {
    // A Kind past the end of the table answers 0.
    return Kind < kiv::NodeKindCodes.size() ? kiv::NodeKindCodes[Kind] : 0;
}

Result<std::string> TLogNode::GetText() {
    return Text;
}

Status TLogNode::SetCategory(int categoryCode) {
    // An unknown code leaves Category as it was and still answers Ok.
    if (const int index = IndexOfCode(kiv::CategoryCodes, categoryCode); index >= 0)
        Category = static_cast<TMessageCategory>(index);
    return Status::Ok();
}

Status TLogNode::SetID(int id) {
    // No check that the ID is unique within the document.
    ID = id;
    return Status::Ok();
}

Status TLogNode::SetMsgType(int typeCode) {
    if (const int index = IndexOfCode(kiv::TypeCodes, typeCode); index >= 0)
        MsgType = static_cast<TMessageType>(index);
    return Status::Ok();
}

Status TLogNode::SetText(const std::string& text) {
    return SafeCall([&] { Text = text; });
}

Status TLogNode::SetParentID(int parentId) {
    ParentID = parentId;
    return Status::Ok();
}

Status TLogNode::SetKind(int kindCode) {
    if (const int index = IndexOfCode(kiv::NodeKindCodes, kindCode); index >= 0)
        Kind = static_cast<std::uint8_t>(index);
    return Status::Ok();
}

Status TLogNode::NodeAction() {
    return Status::Ok();
}

Status TLogNode::NodeActionEx() {
    return Status::Ok();
}

int TLogNode::MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                       const kiv::FormatArgs& args) {
    const std::string text = kiv::Format(format, args);
    // Example: node ID 7 and text "done" give "###<NewNode ParentNodeID=7>done</NewNode>".
    const std::string line = kiv::Format(NodeMessageFormat, {ID, text});
    return PutMessage(kiv::CategoryCode(category), kiv::TypeCode(type), line).get();
}

Result<int> TLogNode::PutMessage(int categoryCode, int typeCode, const std::string& text) {
    if (!OwnerDocument)
        return -1;
    // A failing document never reaches the reporting node.
    try {
        // A failure status becomes -1 through value_or; anything thrown is noted and also becomes
        // -1, so the caller gets no exception.
        return OwnerDocument->PutMessage(categoryCode, typeCode, text).value_or(-1);
    } catch (...) {
        kiv::NoteSwallowed("TLogNode::PutMessage");
        return -1;
    }
}

// TLogDocument ------------------------------------------------------------------------

TLogDocument::TLogDocument(TLogDocumentA* ownerDocument, const std::string& text)
    : TLogNode(ownerDocument, 0, text, 0) {
}

void* TLogDocument::GetInterface(const kiv::Guid& iid) {
    if (iid == ILogDocument::IID)
        return static_cast<ILogDocument*>(this);
    return TLogNode::GetInterface(iid);
}

Status TLogDocument::DocumentAction() {
    // Both document actions reach the node actions, which do nothing and answer Ok.
    return NodeAction();
}

Status TLogDocument::DocumentActionEx() {
    return NodeActionEx();
}

Result<bool> TLogDocument::Initialize() {
    return true;
}

Result<bool> TLogDocument::Finalize() {
    return true;
}

bool TLogDocument::Message(TMessageCategory category, TMessageType type, const std::string& format,
                           const kiv::FormatArgs& args) {
    return MessageHandler ? MessageHandler(category, type, format, args) : false;
}

int TLogDocument::MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                           const kiv::FormatArgs& args) {
    // PutMessage is virtual, so a subclass such as the fan-out receives the coded message here.
    return PutMessage(kiv::CategoryCode(category), kiv::TypeCode(type),
                      kiv::FormatOrKeep(format, args))
        .get();
}

void TLogDocument::SetMasks(int categoryMask, int typeMask) {
    CategoryMask = categoryMask;
    TypeMask = typeMask;
}

Ptr<TLogNode> TLogDocument::FindNode(int) {
    // Always empty: the base keeps no nodes.
    return {};
}

Ptr<TLogNode> TLogDocument::AddNode(std::uint8_t, const std::string&, int, int) {
    return {};
}

// TLogDocumentA -----------------------------------------------------------------------

TLogDocumentA::TLogDocumentA(TLogDocumentA* ownerDocument, const std::string& text)
    : TLogDocument(ownerDocument, text) {
}

TLogDocumentA::~TLogDocumentA() {
    // Unlinks every node first, so a node still held elsewhere does not point at this document
    // after it is freed.
    ReleaseNodes();
}

void TLogDocumentA::ReleaseNodes() {
    // Only links to this document are cleared; a node whose owner is another document keeps that
    // link.
    for (const auto& node : Nodes)
        if (node->OwnerDocument == this)
            node->OwnerDocument = nullptr;
    Nodes.clear();
}

Status TLogDocumentA::DestroyContents() {
    return SafeCall([&] {
        // Nodes are released before the base clears its own contents.
        ReleaseNodes();
        TLogDocument::DestroyContents().Check();
    });
}

Ptr<TLogNode> TLogDocumentA::FindNode(int id) {
    // Creation order, so among nodes sharing an ID the oldest is found.
    for (const auto& node : Nodes)
        if (node->ID == id)
            return node;
    return {};
}

Ptr<TLogNode> TLogDocumentA::AddNode(std::uint8_t, const std::string& text, int parentId, int id) {
    // The text is the NodeTimePattern timestamp, a blank and then the given text.
    const std::string nodeText = kiv::FormatDateTime(NodeTimePattern, kiv::Now()) + " " + text;
    if (id == 0)
        id = static_cast<int>(Nodes.size()) + 1;
    auto node = kiv::Make<TLogNode>(this, parentId, nodeText, id);
    Nodes.push_back(node);
    return node;
}
