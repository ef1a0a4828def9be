/*
 * Runs each log operation first on the fan-out's own TLogDocumentA base, then on every entry of
 * Documents in attachment order. Calls wrapped in SafeCall hand back a status instead of throwing,
 * so a failure status from a document ends its loop and becomes the answer. Messages take the path
 * Message, then the inherited MessageW, then PutMessage below. Masks and nodes reach only the
 * documents that are TLogDocument.
 */
#include "unLogDocuments.h"

using kiv::Ptr;
using kiv::Result;
using kiv::SafeCall;
using kiv::Status;

// No owner document: the inherited node PutMessage therefore answers -1, which is the starting
// answer in PutMessage below.
TLogDocuments::TLogDocuments() : TLogDocumentA(nullptr, std::string()) {
}

void* TLogDocuments::GetInterface(const kiv::Guid& iid) {
    if (iid == ILogDocuments::IID)
        return static_cast<ILogDocuments*>(this);
    return TLogDocumentA::GetInterface(iid);
}

Result<int> TLogDocuments::AddDocument(const Ptr<ILogDocument>& document) {
    return SafeCall([&] {
        if (!document)
            throw kiv::EKivError("AddDocument: empty document", kiv::E_Pointer);
        Documents.push_back(document);
        // The index is taken after the push, so the first document gets 0 and the third gets 2.
        return static_cast<int>(Documents.size()) - 1;
    });
}

Result<bool> TLogDocuments::LoadConfigs(const Ptr<IXMLNode>& node) {
    return SafeCall([&] {
        // Only the own answer is returned; each document loads with an empty node, and its answer
        // is discarded.
        const bool answer = TLogDocumentA::LoadConfigs(node).get();
        for (const auto& document : Documents)
            (void)document->LoadConfigs(nullptr).get();
        return answer;
    });
}

Result<bool> TLogDocuments::SaveConfigs(const Ptr<IXMLNode>& node) {
    return SafeCall([&] {
        const bool answer = TLogDocumentA::SaveConfigs(node).get();
        for (const auto& document : Documents)
            (void)document->SaveConfigs(nullptr).get();
        return answer;
    });
}

bool TLogDocuments::Message(TMessageCategory category, TMessageType type, const std::string& format,
                            const kiv::FormatArgs& args) {
    // MessageW ends in the virtual PutMessage below, so 0 or more means some document accepted the
    // line.
    return MessageW(category, type, format, args) >= 0;
}

Result<int> TLogDocuments::PutMessage(int categoryCode, int typeCode, const std::string& text) {
    return SafeCall([&] {
        // Starts at -1 (no owner). Example: documents answering 1, -1, 0 leave 0, the last answer
        // that is not negative.
        int answer = TLogDocumentA::PutMessage(categoryCode, typeCode, text).get();
        for (const auto& document : Documents) {
            const int delivered = document->PutMessage(categoryCode, typeCode, text).get();
            if (delivered >= 0)
                answer = delivered;
        }
        return answer;
    });
}

Status TLogDocuments::NodeSignal(int value) {
    return SafeCall([&] {
        TLogDocumentA::NodeSignal(value).Check();
        for (const auto& document : Documents)
            document->NodeSignal(value).Check();
    });
}

Status TLogDocuments::NodeSignalEx(int value) {
    return SafeCall([&] {
        TLogDocumentA::NodeSignalEx(value).Check();
        for (const auto& document : Documents)
            document->NodeSignalEx(value).Check();
    });
}

Status TLogDocuments::NodeActionEx() {
    return SafeCall([&] {
        // The own base is skipped here, since its NodeActionEx does nothing.
        for (const auto& document : Documents)
            document->DocumentActionEx().Check();
    });
}

void TLogDocuments::SetMasks(int categoryMask, int typeMask) {
    TLogDocumentA::SetMasks(categoryMask, typeMask);
    for (const auto& document : Documents)
        if (auto* target = dynamic_cast<TLogDocument*>(document.get()))
            target->SetMasks(categoryMask, typeMask);
}

Ptr<TLogNode> TLogDocuments::AddNode(std::uint8_t kind, const std::string& text, int parentId,
                                     int id) {
    Ptr<TLogNode> node = TLogDocumentA::AddNode(kind, text, parentId, id);
    for (const auto& document : Documents)
        if (auto* target = dynamic_cast<TLogDocument*>(document.get()))
            (void)target->AddNode(kind, text, parentId, node->ID);
    return node;
}
