/*
 * Describes the Zem language as constexpr tables that the accessors at the end hand out as spans
 * and pointers into static storage, valid for the whole program. Each element row points through
 * spans at one attribute array and one child array, and several rows share an array: "class" and
 * "object" share ClassChildren, and then, else, elseif, case, except and finally all hold
 * Statements. Lookups are linear scans with exact, case-sensitive name comparison, returning the
 * first match or nullptr. The Elements table lists the schema's elements first, then those taken
 * from the samples.
 */
#include "lnLanguage.h"

#include <array>

namespace zem::language {

namespace {

using enum TValueType;
// Short aliases for the three origins, which keep the table rows on one line each.
constexpr TOrigin S = TOrigin::Schema;
constexpr TOrigin P = TOrigin::Samples;
constexpr TOrigin R = TOrigin::Reading;

// Descriptions shared by several arrays, so the same attribute reads the same wherever it is
// declared.
constexpr std::string_view NameText = "Имя";
constexpr std::string_view IdText = "Числовой идентификатор";
constexpr std::string_view DescriptionText = "Описание";

// name, id, description: what most declarations start with.
constexpr std::array<TAttributeDecl, 3> NamedAttributes = {{
    {"name", String, false, S, NameText},
    {"id", Integer, false, S, IdText},
    {"description", String, false, S, DescriptionText},
}};
// Rows follow TAttributeDecl's field order: Name, Type, Required, Origin, Description. The first
// three rows repeat NamedAttributes, and two parent attributes follow.
constexpr std::array<TAttributeDecl, 5> ClassAttributes = {{
    {"name", String, false, S, NameText},
    {"id", Integer, false, S, IdText},
    {"description", String, false, S, DescriptionText},
    {"pclass", String, false, S, "Родительский класс"},
    {"pid", Integer, false, S, "Идентификатор родителя"},
}};
// Differs from ClassAttributes only in naming the object's class with "class" where a class names
// its parent with "pclass".
constexpr std::array<TAttributeDecl, 5> ObjectAttributes = {{
    {"name", String, false, S, NameText},
    {"id", Integer, false, S, IdText},
    {"description", String, false, S, DescriptionText},
    {"class", String, false, S, "Класс объекта"},
    {"pid", Integer, false, S, "Идентификатор родителя"},
}};
// "value" is the only attribute in these tables declared required.
constexpr std::array<TAttributeDecl, 1> CaseAttributes = {{
    {"value", String, true, S, "Значение, при котором выполняется ветвь"},
}};
constexpr std::array<TAttributeDecl, 1> LiAttributes = {{
    {"comment", String, false, P, "Комментарий"},
}};
// "onlyone" is the only Boolean attribute declared here, so it is the one attribute for which
// EnumeratedValues lists true and false.
constexpr std::array<TAttributeDecl, 2> UlAttributes = {{
    {"comment", String, false, P, "Комментарий"},
    {"onlyone", Boolean, false, P, "true: выполняется только одно действие из списка"},
}};
// The attributes from here on come from the sample programs, not the schema.
constexpr std::array<TAttributeDecl, 2> ProgramAttributes = {{
    {"name", String, false, P, "Имя программы"},
    {"class", String, false, P, "Класс, чей метод \"Main\" начинает выполнение"},
}};
constexpr std::array<TAttributeDecl, 1> CallAttributes = {{
    {"method", String, false, P, "Имя вызываемого метода, например \"Zem.System.Write\""},
}};
constexpr std::array<TAttributeDecl, 1> ParamAttributes = {{
    {"name", String, false, P, "Имя аргумента"},
}};
constexpr std::array<TAttributeDecl, 1> WhileAttributes = {{
    {"condition", String, false, P, "Условие продолжения цикла"},
}};
constexpr std::array<TAttributeDecl, 1> DoAttributes = {{
    {"text", String, false, P, "Действие, описанное словами"},
}};
// By the description, a value beginning with "@" names a property instead of giving a literal.
constexpr std::array<TAttributeDecl, 2> ParamInAttributes = {{
    {"name", String, false, P, "Имя входа"},
    {"value", String, false, P, "Значение; \"@Имя\" называет свойство"},
}};
constexpr std::array<TAttributeDecl, 3> ParamOutAttributes = {{
    {"name", String, false, P, "Имя выхода"},
    {"value", String, false, P, "Куда попадает результат; \"@Имя\" называет свойство"},
    {"description", String, false, P, DescriptionText},
}};

// Returned by RootElements; none is required, and only "program" is attested by the samples, the
// rest by reading.
constexpr std::array<TChildDecl, 6> RootChildren = {{
    {"program", false, P},
    {"class", false, R},
    {"object", false, R},
    {"interface", false, R},
    {"enum", false, R},
    {"comment", false, R},
}};
constexpr std::array<TChildDecl, 5> ProgramChildren = {{
    {"comment", false, P},
    {"class", false, P},
    {"object", false, R},
    {"interface", false, R},
    {"enum", false, R},
}};
// Shared by "class" and "object", so a change here affects both.
constexpr std::array<TChildDecl, 4> ClassChildren = {{
    {"property", false, S},
    {"method", false, S},
    {"interface", false, S},
    {"comment", false, R},
}};
constexpr std::array<TChildDecl, 3> InterfaceChildren = {{
    {"property", false, S},
    {"method", false, S},
    {"comment", false, R},
}};
// The same nine names as Statements, but with per-entry origins recording which source attests
// each child.
constexpr std::array<TChildDecl, 9> MethodChildren = {{
    {"if", false, S},
    {"switch", false, S},
    {"try", false, S},
    {"ol", false, S},
    {"ul", false, S},
    {"call", false, P},
    {"while", false, P},
    {"do", false, R},
    {"comment", false, R},
}};
// The statements a block holds.
constexpr std::array<TChildDecl, 9> Statements = {{
    {"if", false, R},
    {"switch", false, R},
    {"try", false, R},
    {"ol", false, R},
    {"ul", false, R},
    {"call", false, R},
    {"while", false, R},
    {"do", false, R},
    {"comment", false, R},
}};
// Identical to Statements except that "ol" is marked as attested by the samples.
constexpr std::array<TChildDecl, 9> WhileChildren = {{
    {"if", false, R},
    {"switch", false, R},
    {"try", false, R},
    {"ol", false, P},
    {"ul", false, R},
    {"call", false, R},
    {"while", false, R},
    {"do", false, R},
    {"comment", false, R},
}};
// Identical to Statements except that "do" is marked as attested by the samples.
constexpr std::array<TChildDecl, 9> LiChildren = {{
    {"if", false, R},
    {"switch", false, R},
    {"try", false, R},
    {"ol", false, R},
    {"ul", false, R},
    {"call", false, R},
    {"while", false, R},
    {"do", false, P},
    {"comment", false, R},
}};
// "then" is the only child declared required in any table, so an "if" without one should be
// reported.
constexpr std::array<TChildDecl, 4> IfChildren = {{
    {"then", true, S},
    {"else", false, S},
    {"elseif", false, S},
    {"comment", false, R},
}};
constexpr std::array<TChildDecl, 2> SwitchChildren = {{
    {"case", false, S},
    {"comment", false, R},
}};
constexpr std::array<TChildDecl, 3> TryChildren = {{
    {"except", false, S},
    {"finally", false, S},
    {"comment", false, R},
}};
constexpr std::array<TChildDecl, 2> ListChildren = {{
    {"li", false, S},
    {"comment", false, R},
}};
constexpr std::array<TChildDecl, 2> EnumChildren = {{
    {"const", false, S},
    {"comment", false, R},
}};
constexpr std::array<TChildDecl, 1> CallChildren = {{
    {"param", false, P},
}};
constexpr std::array<TChildDecl, 2> DoChildren = {{
    {"paramIn", false, P},
    {"paramOut", false, P},
}};

// Rows follow TElementDecl's field order: Name, Description, ContentType, Opaque, Origin,
// Attributes, Children, and {} stands for an empty span. Every array a row points at must be
// defined above this table. The size 27 has to match the number of rows. Only "property" gives a
// content type, and only "comment" is opaque. Names are unique, so a lookup's first match is its
// only match.
constexpr std::array<TElementDecl, 27> Elements = {{
    {"class", "Класс: свойства, методы и интерфейсы", "", false, S, ClassAttributes, ClassChildren},
    {"object", "Объект класса: свойства, методы и интерфейсы", "", false, S, ObjectAttributes,
     ClassChildren},
    {"interface", "Интерфейс: свойства и методы", "", false, S, NamedAttributes, InterfaceChildren},
    {"property", "Свойство", "String", false, S, NamedAttributes, {}},
    {"method", "Метод; вызывается элементом \"call\"", "", false, S, NamedAttributes,
     MethodChildren},
    {"if", "Условие: ветвь \"then\", ветви \"elseif\" и \"else\"", "", false, S, {}, IfChildren},
    {"then", "Ветвь, выполняемая при истинном условии", "", false, S, {}, Statements},
    {"else", "Ветвь, выполняемая при ложном условии", "", false, S, {}, Statements},
    {"elseif", "Ветвь со следующим условием", "", false, S, {}, Statements},
    {"switch", "Выбор по значению: ветви \"case\"", "", false, S, {}, SwitchChildren},
    {"case", "Ветвь выбора для значения \"value\"", "", false, S, CaseAttributes, Statements},
    {"try", "Защищённый блок: \"except\" и \"finally\"", "", false, S, {}, TryChildren},
    {"except", "Выполняется при ошибке в блоке \"try\"", "", false, S, {}, Statements},
    {"finally", "Выполняется после блока \"try\" в любом случае", "", false, S, {}, Statements},
    {"ol", "Нумерованный список: действия выполняются по порядку", "", false, S, {}, ListChildren},
    {"ul",
     "Не нумерованный список: действия должны быть выполнены, но не важно в каком порядке; "
     "с onlyone=\"true\" выполняется только одно из них",
     "", false, S, UlAttributes, ListChildren},
    {"li", "Действие списка", "", false, S, LiAttributes, LiChildren},
    {"comment", "Комментарий: его текст не выполняется и не проверяется", "", true, S, {}, {}},
    {"enum", "Перечисление: константы \"const\"", "", false, S, NamedAttributes, EnumChildren},
    {"const", "Константа перечисления", "", false, S, NamedAttributes, {}},
    {"program", "Программа; \"class\" называет класс, чей метод \"Main\" выполняется", "", false, P,
     ProgramAttributes, ProgramChildren},
    {"call", "Вызов метода по имени; точечные имена называют методы семейства", "", false, P,
     CallAttributes, CallChildren},
    {"param", "Аргумент вызова; его текст - значение", "", false, P, ParamAttributes, {}},
    {"while", "Цикл вокруг своего содержимого", "", false, P, WhileAttributes, WhileChildren},
    {"do", "Действие, описанное словами", "", false, P, DoAttributes, DoChildren},
    {"paramIn", "Вход действия", "", false, P, ParamInAttributes, {}},
    {"paramOut", "Выход действия", "", false, P, ParamOutAttributes, {}},
}};

// The strings EnumeratedValues hands out for Boolean.
constexpr std::array<std::string_view, 2> BooleanValues = {"true", "false"};

} // namespace

// Returns nullptr at once for an element without attributes, because its span is empty.
const TAttributeDecl* TElementDecl::FindAttribute(std::string_view name) const {
    for (const TAttributeDecl& attribute : Attributes)
        if (attribute.Name == name)
            return &attribute;
    return nullptr;
}

// Same scan over the children; nullptr for an element with no children, such as "property".
const TChildDecl* TElementDecl::FindChild(std::string_view name) const {
    for (const TChildDecl& child : Children)
        if (child.Name == name)
            return &child;
    return nullptr;
}

// A span over all 27 rows, in table order.
std::span<const TElementDecl> DeclaredElements() {
    return Elements;
}

// Exact match only, so "paramin" is not found while "paramIn" is.
const TElementDecl* FindElement(std::string_view name) {
    for (const TElementDecl& element : Elements)
        if (element.Name == name)
            return &element;
    return nullptr;
}

std::span<const TChildDecl> RootElements() {
    return RootChildren;
}

// String breaks out to the shared final return, which also answers for any value outside the three
// enumerators.
std::string_view ValueTypeName(TValueType type) {
    switch (type) {
    case Integer:
        return "Integer";
    case Boolean:
        return "Boolean";
    case String:
        break;
    }
    return "String";
}

// Only Boolean has a finite set of values; Integer and String get an empty span.
std::span<const std::string_view> EnumeratedValues(TValueType type) {
    if (type == Boolean)
        return BooleanValues;
    return {};
}

} // namespace zem::language
