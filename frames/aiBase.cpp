/*
 * Implements the frame, its named variant and the link list. Each IAIFreim getter and setter
 * returns a Result or Status, and SafeCall turns a raised error into a failing one. Clear is the
 * common reset: LoadFromXml and Finalize both go through it, so a frame that is loaded or
 * finalised loses its store, identifier and links. TAIFreimNamed wraps the base XML reading and
 * writing and touches its texts only when the base answers true. TAI_Connects answers fixed
 * values, so loading keeps no link and saving writes no "Connect".
 */
#include "aiBase.h"

#include "unXml3.h"

using kiv::Ptr;
using kiv::Result;
using kiv::SafeCall;
using kiv::Status;

namespace {

// Identifiers are kept in 32-bit values in the XML form.
std::int32_t Low32(std::int64_t value) {
    // The cast through uint32_t keeps the low 32 bits as two's complement, for example 4294967301
    // (2^32+5) gives 5 and 4294967295 gives -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Turns a refused write into an EKivError naming the value; inside SafeCall this becomes the
// failing result.
void CheckWritten(bool written, const char* name) {
    if (!written)
        throw kiv::EKivError(std::string("Cannot write the value \"") + name + "\"");
}

} // namespace

// TAIFreim -------------------------------------------------------------------------------

TAIFreim::TAIFreim(const Ptr<IAISource>& source, std::int64_t id) : ID(id), Source(source) {
}

TAIFreim::~TAIFreim() = default;

void* TAIFreim::GetInterface(const kiv::Guid& iid) {
    if (iid == IAIFreim::IID)
        return static_cast<IAIFreim*>(this);
    return TKivObject::GetInterface(iid);
}

Result<Ptr<IAILinks>> TAIFreim::GetConnects() {
    // With no Connects the wrapped pointer is null, so callers must check it.
    return SafeCall([&] { return Ptr<IAILinks>(Connects.get()); });
}

Result<kiv::TDateTime> TAIFreim::GetDateTimeCreate() {
    return DateTimeCreate;
}

Result<std::string> TAIFreim::GetIdText() {
    return SafeCall([&] { return std::to_string(ID); });
}

Result<std::int64_t> TAIFreim::GetType() {
    return Type;
}

Result<Ptr<IAISource>> TAIFreim::GetSource() {
    return Source;
}

Result<std::int64_t> TAIFreim::GetId() {
    return ID;
}

Status TAIFreim::SetDateTimeCreate(kiv::TDateTime value) {
    DateTimeCreate = value;
    return Status::Ok();
}

Status TAIFreim::SetType(std::int64_t value) {
    Type = value;
    return Status::Ok();
}

Status TAIFreim::SetSource(const Ptr<IAISource>& source) {
    return SafeCall([&] { Source = source; });
}

Status TAIFreim::SetId(std::int64_t value) {
    // Goes through AssignId, so while the frame is initialised the identifier is kept and the
    // answer is still Ok.
    return SafeCall([&] { AssignId(value); });
}

Status TAIFreim::CreateContents() {
    return TKivObject::CreateContents();
}

Status TAIFreim::DestroyContents() {
    return TKivObject::DestroyContents();
}

Result<bool> TAIFreim::Finalize() {
    return SafeCall([&] {
        if (!Source) {
            Connects.reset();
            Data.reset();
        }
        Initialized = false;
        // Clear also drops Source and ID, so a finalised frame is unplaced; get() raises Clear's
        // failure into this SafeCall.
        Clear().get();
        return true;
    });
}

Result<bool> TAIFreim::Initialize() {
    return SafeCall([&] {
        // A frame already flagged Initialized answers true without checking placement.
        if (Initialized)
            return true;
        TKivObject::Initialize().get();
        // Otherwise the base Initialize runs first, and a failure there propagates through get()
        // before placement is asked.
        return HasSourceAndId();
    });
}

bool TAIFreim::Message(TMessageCategory category, TMessageType type, const std::string& format,
                       const kiv::FormatArgs& args) {
    // True when at least one receiver took the message; MessageW answers the count itself.
    return ForwardMessage(OnMessage, category, type, format, args) > 0;
}

void TAIFreim::Dispose() {
    // Check raises when DestroyContents fails, so the base Dispose is then skipped.
    DestroyContents().Check();
    TKivObject::Dispose();
}

int TAIFreim::MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                       const kiv::FormatArgs& args) {
    return ForwardMessage(OnMessage, category, type, format, args);
}

Result<Ptr<IAIData>> TAIFreim::GetData() {
    return Data;
}

std::string TAIFreim::GetXmlText() {
    return {};
}

Result<bool> TAIFreim::Clear() {
    return SafeCall([&] {
        Connects.reset();
        Data.reset();
        DateTimeCreate = 0;
        ID = 0;
        Initialized = false;
        Source.reset();
        Type = 0;
        return true;
    });
}

bool TAIFreim::Prepare() {
    // The base has no preparation of its own: it reports the name "Prepare" and answers false.
    Message(mcGeneral, mtError, TextNotOverridden, {"Prepare"});
    return false;
}

bool TAIFreim::HasSourceAndId() {
    // For example a frame with a store but ID 0 answers false, as does one with ID 5 and no store.
    return Source && ID > 0;
}

Result<bool> TAIFreim::SpareCheckA(std::int32_t) {
    return false;
}

Result<bool> TAIFreim::LoadFromXml(const Ptr<IXMLNode>& node) {
    return SafeCall([&] {
        if (!node)
            return false;
        // Clearing first makes absent values read as 0, and also drops the store, the data and the
        // link list.
        Clear().get();
        ID = TKivXmlNode::ReadInt64Def(node, "ID", 0);
        DateTimeCreate = TKivXmlNode::ReadDateTimeDef(node, "DateTimeCreate", 0);
        Type = TKivXmlNode::ReadInt64Def(node, "Type", 0);
        // FindOrAddChild runs whether or not a list exists, so a node without "Connects" gains an
        // empty one.
        Ptr<IXMLNode> links = TKivXmlNode::FindOrAddChild(node, "Connects");
        if (Connects)
            Connects->LoadFromXml(links).get();
        return true;
    });
}

int TAIFreim::SpareValue() {
    return 0;
}

Result<bool> TAIFreim::SpareCheckB(std::int32_t) {
    return false;
}

Result<bool> TAIFreim::SaveToXml(const Ptr<IXMLNode>& node) {
    return SafeCall([&] {
        if (!node)
            return false;
        // Values are written in order; the first refused one raises and the ones after it are not
        // written.
        CheckWritten(TKivXmlNode::WriteInteger(node, "ID", Low32(ID)), "ID");
        CheckWritten(TKivXmlNode::WriteDateTime(node, "DateTimeCreate", DateTimeCreate),
                     "DateTimeCreate");
        CheckWritten(TKivXmlNode::WriteInteger(node, "Type", Low32(Type)), "Type");
        // The "Connects" child is added only when a link list exists.
        if (Connects) {
            Ptr<IXMLNode> links = TKivXmlNode::FindOrAddChild(node, "Connects");
            Connects->SaveToXml(links).get();
        }
        return true;
    });
}

void TAIFreim::AssignId(std::int64_t value) {
    // Placement is fixed once initialised; Clear or Finalize resets the flag so that the
    // identifier can be set again.
    if (!Initialized)
        ID = value;
}

void TAIFreim::AttachToStore(const Ptr<IAISource>& store) {
    if (!Initialized)
        Source = store;
}

// TAIFreimNamed --------------------------------------------------------------------------

Result<bool> TAIFreimNamed::LoadFromXml(const Ptr<IXMLNode>& node) {
    return SafeCall([&] {
        // The base answer gates the texts, so an empty node leaves Description, Name and Title as
        // they were.
        const bool answer = TAIFreim::LoadFromXml(node).get();
        if (answer) {
            TKivXmlNode::ReadString(node, "Description", Description);
            TKivXmlNode::ReadString(node, "Name", Name);
            TKivXmlNode::ReadString(node, "Title", Title);
        }
        return answer;
    });
}

Result<bool> TAIFreimNamed::SaveToXml(const Ptr<IXMLNode>& node) {
    return SafeCall([&] {
        const bool answer = TAIFreim::SaveToXml(node).get();
        if (answer) {
            CheckWritten(TKivXmlNode::WriteString(node, "Description", Description), "Description");
            CheckWritten(TKivXmlNode::WriteString(node, "Name", Name), "Name");
            CheckWritten(TKivXmlNode::WriteString(node, "Title", Title), "Title");
        }
        return answer;
    });
}

// TAI_Connects ---------------------------------------------------------------------------

void* TAI_Connects::GetInterface(const kiv::Guid& iid) {
    if (iid == IAILinks::IID)
        return static_cast<IAILinks*>(this);
    return TInterfacedObject::GetInterface(iid);
}

// The list operations answer fixed values: Add gives -1, Count 0, and the queries report nothing
// found.
Result<int> TAI_Connects::Add(std::int64_t) {
    return -1;
}

Result<bool> TAI_Connects::Clear() {
    return false;
}

Result<bool> TAI_Connects::Remove(std::int64_t) {
    return false;
}

Result<bool> TAI_Connects::Delete(int) {
    return false;
}

Result<std::int64_t> TAI_Connects::GetItem(int) {
    return std::int64_t{0};
}

Result<int> TAI_Connects::IndexOf(std::int64_t) {
    return -1;
}

Result<int> TAI_Connects::Count() {
    return 0;
}

Result<std::int64_t> TAI_Connects::GetListId() {
    return ListId;
}

Result<bool> TAI_Connects::SpareA(int) {
    return false;
}

Result<bool> TAI_Connects::LoadFromXml(const Ptr<IXMLNode>& node) {
    return SafeCall([&] {
        if (!node)
            return false;
        for (Ptr<IXMLNode> child = node->FirstChild(); child; child = child->NextSibling()) {
            // Text, comments and elements of other names are skipped.
            if (child->NodeType() != TXmlNodeType::Element || child->NodeName() != "Connect")
                continue;
            std::int64_t freimId = 0;
            // A "Connect" without a readable "IdFreim" is skipped; the rest go to Add, which keeps
            // nothing here.
            if (TKivXmlNode::ReadInt64(child, "IdFreim", freimId))
                Add(freimId).get();
        }
        return true;
    });
}

Result<bool> TAI_Connects::SaveToXml(const Ptr<IXMLNode>& node) {
    return SafeCall([&] {
        if (!node)
            return false;
        // Count answers 0, so the loop writes no "Connect" and the node is left unchanged.
        const int count = Count().get();
        for (int i = 0; i < count; ++i) {
            Ptr<IXMLNode> link = node->AddChild("Connect");
            link->SetText(std::to_string(GetItem(i).get()));
        }
        return true;
    });
}

Result<bool> TAI_Connects::SpareB(int) {
    return false;
}

Result<bool> TAI_Connects::SpareC(int, std::int64_t) {
    return false;
}

Status TAI_Connects::SetListId(std::int64_t listId) {
    ListId = listId;
    return Status::Ok();
}
