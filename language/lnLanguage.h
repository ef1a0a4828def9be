#pragma once

// The declared Zem language as one table: every element, its attributes with
// their types and "required" flags, the children it may hold and a short
// description. The editor's checks, completion and hover read it, and so may
// any page that shows the language.
//
// Each entry says where it comes from: the "Code" schema text, the sample
// programs, or the reading of both (blocks such as "then" hold statements
// though the schema leaves them empty).

#include <span>
#include <string_view>

namespace zem::language {

enum class TValueType { String, Integer, Boolean };

enum class TOrigin { Schema, Samples, Reading };

struct TAttributeDecl {
    std::string_view Name;
    TValueType Type = TValueType::String;
    bool Required = false;
    TOrigin Origin = TOrigin::Schema;
    std::string_view Description;
};

struct TChildDecl {
    std::string_view Name;
    bool Required = false;
    TOrigin Origin = TOrigin::Schema;
};

struct TElementDecl {
    std::string_view Name;
    std::string_view Description;
    // The type of its text, as the schema gives it ("String" for "property").
    std::string_view ContentType;
    // Its content is free text: nothing inside is checked ("comment").
    bool Opaque = false;
    TOrigin Origin = TOrigin::Schema;
    std::span<const TAttributeDecl> Attributes;
    std::span<const TChildDecl> Children;

    const TAttributeDecl* FindAttribute(std::string_view name) const;
    const TChildDecl* FindChild(std::string_view name) const;
};

// Every declared element, in the schema's order, then those of the samples.
std::span<const TElementDecl> DeclaredElements();
const TElementDecl* FindElement(std::string_view name);
// What a document's root may be.
std::span<const TChildDecl> RootElements();
// "String", "Integer", "Boolean".
std::string_view ValueTypeName(TValueType type);
// The values an attribute of this type takes, when they can be listed.
std::span<const std::string_view> EnumeratedValues(TValueType type);

} // namespace zem::language
