#pragma once

// TLogDocuments: the log document without output of its own. Every message and
// every other document operation is passed to the documents attached to it, in
// the order of attachment. A document attached later receives only what is
// reported after that; documents stay attached (and alive) while the fan-out
// lives.

#include "unLogGlobals.h"

#include <vector>

class TLogDocuments : public TLogDocumentA, public virtual ILogDocuments {
public:
    TLogDocuments();

    // Attaches the document and answers its index, 0 for the first. An empty
    // reference is refused with a failure status.
    kiv::Result<int> AddDocument(const kiv::Ptr<ILogDocument>& document) override;

    // The own answer, then the same call with an empty node on every document;
    // the first failure status ends the loop and is answered.
    kiv::Result<bool> LoadConfigs(const kiv::Ptr<IXMLNode>& node) override;
    kiv::Result<bool> SaveConfigs(const kiv::Ptr<IXMLNode>& node) override;

    // True when the message reached at least one document (result 0 or more).
    // MessageW is the document's: the text, filled or else unfilled, goes once
    // through PutMessage below.
    bool Message(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {}) override;
    // Delivers to every document in order and answers the result of the last one
    // that answered 0 or more, -1 when none did. A failure status of a document
    // ends the loop (the later documents miss the line) and is answered.
    kiv::Result<int> PutMessage(int categoryCode, int typeCode, const std::string& text) override;

    kiv::Status NodeSignal(int value) override;
    kiv::Status NodeSignalEx(int value) override;
    kiv::Status NodeActionEx() override; // DocumentActionEx on every document

    // Documents that are no TLogDocument (outside implementations of the
    // interface) have no masks and no node list; they are skipped here.
    void SetMasks(int categoryMask, int typeMask) override;
    // Creates the node here, then in every document with the same identifier.
    kiv::Ptr<TLogNode> AddNode(std::uint8_t kind, const std::string& text, int parentId,
                               int id) override;

    std::vector<kiv::Ptr<ILogDocument>> Documents; // counted, in attachment order

protected:
    void* GetInterface(const kiv::Guid& iid) override;
};
