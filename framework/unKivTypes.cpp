/*
 * Holds the out-of-line parts of the object layer: the text form of identifiers and its parser,
 * the turning of a caught error into a failure status, and the counted interface base.
 * QueryInterface hands out a counted pointer found through the virtual GetInterface. Release, on
 * the last reference, runs BeforeDestruction and deletes the object.
 */
#include "unKivTypes.h"

#include "unKivAssert.h"

#include <cstdio>

namespace kiv {

std::string Guid::ToString() const {
    // The braced form is 38 characters, so 40 holds it with the terminating zero.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3,
                  d4[0], d4[1], d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]);
    return buf;
}

// The layout checked below puts braces at 0 and 37, dashes at 9, 14, 19 and 24, and hex digits of
// either case between. The two digits of each d4 byte are read from offsets 20 and 22, then 25
// through 35.
std::optional<Guid> Guid::FromString(std::string_view text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    auto hex = [&](std::size_t pos, int digits, std::uint64_t& out) {
        out = 0;
        for (int i = 0; i < digits; ++i) {
            char c = text[pos + i];
            int v = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (v < 0)
                return false;
            out = out * 16 + static_cast<std::uint64_t>(v);
        }
        return true;
    };
    if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-')
        return std::nullopt;
    Guid g;
    std::uint64_t v = 0;
    if (!hex(1, 8, v))
        return std::nullopt;
    g.d1 = static_cast<std::uint32_t>(v);
    if (!hex(10, 4, v))
        return std::nullopt;
    g.d2 = static_cast<std::uint16_t>(v);
    if (!hex(15, 4, v))
        return std::nullopt;
    g.d3 = static_cast<std::uint16_t>(v);
    const std::size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!hex(bytePos[i], 2, v))
            return std::nullopt;
        g.d4[i] = static_cast<std::uint8_t>(v);
    }
    return g;
}

// Works only inside a catch block, since the bare throw rethrows the error in flight. Status::Fail
// turns a non-negative EKivError code into E_Unexpected.
Status StatusFromCurrentException() {
    try {
        throw;
    } catch (const EKivError& e) {
        return Status::Fail(e.what(), e.Code(), e.Name());
    } catch (const std::exception& e) {
        return Status::Fail(e.what());
    } catch (...) {
        return Status::Fail("Unexpected error");
    }
}

std::string Described(const std::exception& error) {
    if (const auto* named = dynamic_cast<const EKivError*>(&error); named && !named->Name().empty())
        return named->Name() + ": " + named->what();
    return error.what();
}

HResult TInterfacedObject::QueryInterface(const Guid& iid, void** out) {
    // On success the answered pointer carries one added reference, which Supports adopts rather
    // than counting again.
    if (!out)
        return E_Pointer;
    *out = GetInterface(iid);
    if (!*out)
        return E_NoInterface;
    AddRef();
    return S_Ok;
}

void* TInterfacedObject::GetInterface(const Guid& iid) {
    if (iid == IInterface::IID)
        return static_cast<IInterface*>(this);
    return nullptr;
}

std::uint32_t TInterfacedObject::AddRef() {
    return refs_.fetch_add(1) + 1;
}

std::uint32_t TInterfacedObject::Release() {
    // left is a local copy, so returning it after delete this reads no freed member.
    const std::uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
        // Keep the object alive while its last words run: a reference taken and
        // dropped inside BeforeDestruction must not free it a second time.
        refs_.store(1);
        try {
            BeforeDestruction();
        } catch (...) {
            // Nothing can receive an error from a release; the object goes anyway.
            NoteSwallowed("TInterfacedObject::Release");
        }
        delete this;
    }
    return left;
}

} // namespace kiv
