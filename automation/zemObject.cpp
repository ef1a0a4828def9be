/*
 * Implements the family's object and module base classes and a fixed-size message queue.
 * TZemObject's getters forward to an Inner object through Forward. They fall back to local values
 * when there is no inner object and to cleared values when the inner call fails, so a getter fails
 * only through GuardedCall. TZemModule puts its module face on the same scheme. TZemMessages is a
 * ring in which Add writes at WriteIndex and Next reads at ReadIndex, each wrapping to 0.
 */
#include "zemObject.h"

#include "unCodec1251.h"
#include "unKivAssert.h"

using kiv::Ptr;
using kiv::Result;
using kiv::Status;

namespace {

// The forwarding rule of the getters: the local fallback, replaced by the inner
// object's answer when there is an inner object; a failing inner call leaves the
// cleared fallback and is not a failure of the getter.
template <class T, class Call>
T Forward(const Ptr<IZemObject>& inner, T local, T cleared, Call call) {
    if (!inner)
        return local;
    // result starts at cleared, so an exception from the call or from its get() leaves a defined
    // answer.
    T result = std::move(cleared);
    try {
        result = call(*inner).get();
    } catch (...) {
        // The rule above: the getter answers the cleared fallback.
        kiv::NoteSwallowed("TZemObject: forwarded getter");
    }
    return result;
}

} // namespace

// TZemObject -------------------------------------------------------------------

TZemObject::TZemObject(TAutoClient* owner, const Ptr<kiv::ITypeLib>& typeLib,
                       const kiv::Guid& dispatchIid, bool flag)
    : TAutoSubObject(owner, typeLib, dispatchIid, flag) {
}

void* TZemObject::GetInterface(const kiv::Guid& iid) {
    if (iid == IZemObject::IID)
        return static_cast<IZemObject*>(this);
    return TAutoSubObject::GetInterface(iid);
}

// Texts answer "" both when there is no inner object and when the inner call fails; numbers and
// reals use 0 and 0.0 in the same way.
#define ZEM_FORWARD_TEXT(Getter)                                                                   \
    Result<std::string> TZemObject::Getter() {                                                     \
        return GuardedCall(*this, [&] {                                                            \
            return Forward<std::string>(Inner, {}, {}, [](IZemObject& o) { return o.Getter(); });  \
        });                                                                                        \
    }
#define ZEM_FORWARD_NUMBER(Getter)                                                                 \
    Result<std::int32_t> TZemObject::Getter() {                                                    \
        return GuardedCall(*this, [&] {                                                            \
            return Forward<std::int32_t>(Inner, 0, 0, [](IZemObject& o) { return o.Getter(); });   \
        });                                                                                        \
    }
#define ZEM_FORWARD_REAL(Getter)                                                                   \
    Result<double> TZemObject::Getter() {                                                          \
        return GuardedCall(*this, [&] {                                                            \
            return Forward<double>(Inner, 0.0, 0.0, [](IZemObject& o) { return o.Getter(); });     \
        });                                                                                        \
    }

ZEM_FORWARD_TEXT(GetText1)
ZEM_FORWARD_TEXT(GetText2)
ZEM_FORWARD_TEXT(GetText3)
ZEM_FORWARD_TEXT(GetText4)
ZEM_FORWARD_TEXT(GetText5)
ZEM_FORWARD_NUMBER(GetNumber1)
ZEM_FORWARD_NUMBER(GetNumber2)
ZEM_FORWARD_NUMBER(GetNumber3)
ZEM_FORWARD_NUMBER(GetNumber4)
ZEM_FORWARD_REAL(GetReal1)
ZEM_FORWARD_REAL(GetReal2)

#undef ZEM_FORWARD_TEXT
#undef ZEM_FORWARD_NUMBER
#undef ZEM_FORWARD_REAL

Result<std::int32_t> TZemObject::GetIdentifier() {
    // The local identifier stays until the inner answer arrives.
    return GuardedCall(*this, [&] {
        // Local and cleared are both Identifier, so a failing inner call keeps it. With Identifier
        // 7, an inner object answering 3 gives 3, and a failing inner object gives 7.
        return Forward<std::int32_t>(Inner, Identifier, Identifier,
                                     [](IZemObject& o) { return o.GetIdentifier(); });
    });
}

Result<std::string> TZemObject::GetName() {
    return GuardedCall(*this, [&] {
        // Unlike GetIdentifier, the cleared value here is "". With Name "A" and a failing inner
        // object, the getter answers "" rather than "A".
        return Forward<std::string>(Inner, Name, {}, [](IZemObject& o) { return o.GetName(); });
    });
}

Result<Ptr<IZemObject>> TZemObject::GetLink() {
    // Link is answered as stored and is never forwarded to Inner.
    return GuardedCall(*this, [&] { return Link; });
}

// Most setters accept their value and drop it; only SetIdentifier and SetName store anything.
Status TZemObject::SetText3(const std::string&) {
    return Status::Ok();
}

Status TZemObject::SetNumber4(std::int32_t) {
    return Status::Ok();
}

Status TZemObject::SetText4(const std::string&) {
    return Status::Ok();
}

Status TZemObject::SetReal1(double) {
    return Status::Ok();
}

Status TZemObject::SetReal2(double) {
    return Status::Ok();
}

Status TZemObject::SetText2(const std::string&) {
    return Status::Ok();
}

Status TZemObject::SetText5(const std::string&) {
    return Status::Ok();
}

Status TZemObject::SetIdentifier(std::int32_t value) {
    // GetIdentifier answers the stored value only when there is no inner object or when the inner
    // call fails.
    return GuardedCall(*this, [&] { Identifier = value; });
}

Status TZemObject::SetNumber1(std::int32_t) {
    return Status::Ok();
}

Status TZemObject::SetNumber2(std::int32_t) {
    return Status::Ok();
}

Status TZemObject::SetName(const std::string& value) {
    // GetName shows this Name only when there is no inner object; an inner failure gives ""
    // instead.
    return GuardedCall(*this, [&] { Name = value; });
}

Status TZemObject::SetLink(std::int32_t) {
    return Status::Ok();
}

Status TZemObject::SetNumber3(std::int32_t) {
    return Status::Ok();
}

// Each of the four Test methods answers false whatever its argument.
Result<bool> TZemObject::Test1(std::int32_t) {
    return false;
}

Result<bool> TZemObject::Test2(std::int32_t) {
    return false;
}

Result<bool> TZemObject::Test3() {
    return false;
}

Result<bool> TZemObject::Test4() {
    return false;
}

// TZemModule -------------------------------------------------------------------

TZemModule::TZemModule(TAutoClient* owner, const Ptr<kiv::ITypeLib>& typeLib,
                       const kiv::Guid& dispatchIid, bool flag)
    : TZemObject(owner, typeLib, dispatchIid, flag) {
}

void* TZemModule::GetInterface(const kiv::Guid& iid) {
    if (iid == IZemModule::IID)
        return static_cast<IZemModule*>(this);
    return TZemObject::GetInterface(iid);
}

Result<bool> TZemModule::ModuleFlag1() {
    return false;
}

Result<Ptr<IZemMessages>> TZemModule::GetMessages() {
    return GuardedCall(*this, [&] {
        Ptr<IZemMessages> result;
        if (!Inner)
            return result;
        // Asked through the inner object's module face; a failure gives none.
        try {
            // An inner object that does not give IZemModule leaves the answer as none.
            if (Ptr<IZemModule> module = kiv::Supports<IZemModule>(Inner))
                result = module->GetMessages().get();
        } catch (...) {
            // Forwarded as the getters are: a failure gives none.
            kiv::NoteSwallowed("TZemModule::GetMessages");
            // Makes sure the answer is none after a failure.
            result.reset();
        }
        return result;
    });
}

Result<std::int32_t> TZemModule::ModuleNumber() {
    return 0;
}

Result<bool> TZemModule::ModuleFlag2() {
    return false;
}

Status TZemModule::ModuleAction1(std::int32_t) {
    return Status::Ok();
}

Status TZemModule::ModuleAction2(std::int32_t) {
    return Status::Ok();
}

// Does nothing here; TZemClientCore::Shutdown calls it after dropping its link.
void TZemModule::Shutdown() {
}

// TZemMessages -----------------------------------------------------------------

TZemMessages::TZemMessages(const Ptr<kiv::ITypeLib>& typeLib, const kiv::Guid& dispatchIid,
                           std::int32_t capacity) {
    // The interface check runs before the capacity check, and TypeLib is stored only after both
    // checks pass.
    RequireInterfaceInfo(typeLib, dispatchIid);
    // A ring without slots could hold nothing and would index past its end.
    if (capacity < 1)
        throw kiv::EKivError("Message queue capacity must be at least 1, not " +
                                 std::to_string(capacity),
                             kiv::E_InvalidArg);
    TypeLib = typeLib;
    // The capacity is fixed here: Items is not resized afterwards, and GetCapacity answers its
    // size.
    Items.resize(static_cast<std::size_t>(capacity));
}

void* TZemMessages::GetInterface(const kiv::Guid& iid) {
    if (iid == IZemMessages::IID)
        return static_cast<IZemMessages*>(this);
    return TInterfacedObject::GetInterface(iid);
}

Status TZemMessages::Add(const std::string& text) {
    return kiv::SafeCall([&] {
        // The text is narrowed before any slot is touched, so a failure of NarrowText inside
        // SafeCall leaves the queue unchanged.
        const std::string narrowed = kiv::NarrowText(text);
        TZemMessage& slot = Items[static_cast<std::size_t>(WriteIndex)];
        // WriteIndex equal to ReadIndex means the queue is either empty or full, and the slot's
        // Kind tells the two apart. With capacity 2, Add a fills slot 0, Add b fills slot 1 and
        // wraps WriteIndex to 0, and Add c finds slot 0 still holding a.
        if (WriteIndex == ReadIndex && slot.Kind != mkNone)
            return; // full: the text is dropped
        slot.Stamp = 0;
        slot.Text = narrowed;
        slot.Kind = mkText;
        // WriteIndex advances only after a write, wrapping from the last slot back to 0.
        WriteIndex = WriteIndex + 1 == static_cast<std::int32_t>(Items.size()) ? 0 : WriteIndex + 1;
    });
}

Result<std::string> TZemMessages::Next() {
    return kiv::SafeCall([&] {
        TZemMessage& slot = Items[static_cast<std::size_t>(ReadIndex)];
        // An empty slot at ReadIndex means the queue is empty, which is answered as "".
        if (slot.Kind == mkNone)
            return std::string();
        // The slot is copied before its Kind is cleared, and the copy's Text is what gets
        // returned.
        const TZemMessage taken = slot;
        slot.Kind = mkNone;
        // Continuing the capacity-2 example, Next gives a and moves ReadIndex to 1, after which an
        // Add can fill slot 0 again.
        ReadIndex = ReadIndex + 1 == static_cast<std::int32_t>(Items.size()) ? 0 : ReadIndex + 1;
        return taken.Text;
    });
}

Result<std::int32_t> TZemMessages::GetCapacity() {
    return static_cast<std::int32_t>(Items.size());
}
