// Typed configuration values: the text rules of every type, the static readers
// and writers and the wrapped-node interface.

#include "unDateTime.h"
#include "unXml3.h"
#include "unXmlDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using kiv::Ptr;

namespace {

// A section element parsed from markup.
Ptr<IXMLNode> Section(const std::string& xml) {
    // Each call parses into a new document, so two calls give two unrelated sections.
    Ptr<IXMLDocument> doc = NewXMLDocument();
    doc->LoadFromXml(xml);
    return doc->DocumentElement();
}

// A section holding one value element "V" with the text (no element for
// nullptr, an empty element for "").
Ptr<IXMLNode> ValueSection(const char* text) {
    // A null text gives no V element at all, while "" gives an empty V. The tables treat these as
    // two separate cases.
    if (!text)
        return Section("<S/>");
    Ptr<IXMLNode> section = Section("<S><V/></S>");
    // The text is set directly rather than built into the markup, so characters such as < or &
    // need no escaping. The readers see exactly the row's text.
    section->FindElement("V")->SetText(text);
    return section;
}

} // namespace

// The rows trace the integer rule. Leading spaces are skipped, but a tab and trailing spaces are
// not. 0x, $ and a bare x or X mark hexadecimal. Hexadecimal fills all 32 bits, so $FFFFFFFF reads
// as -1, and a ninth digit fails. Decimal text outside INT32_MIN..INT32_MAX fails, for example
// 2147483648.
TEST(ConfigValues, IntegerTextRule) {
    struct Row {
        const char* text;
        bool ok;
        std::int32_t value;
    };
    const Row rows[] = {
        {"12", true, 12},
        {" 12", true, 12},
        {"   -7", true, -7},
        {"+7", true, 7},
        {"0x1F", true, 31},
        {"0X1f", true, 31},
        {"$FF", true, 255},
        {"xff", true, 255},
        {"X10", true, 16},
        {"-$10", true, -16},
        {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"000012", true, 12},
        {"12 ", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"$100000000", false, 0},
        {"0x", false, 0},
        {"$", false, 0},
        {"-", false, 0},
        {" ", false, 0},
        {"\t5", false, 0},
        {"- 5", false, 0},
        {"12a", false, 0},
        {"1e3", false, 0},
        {"1.0", false, 0},
        {"0x1G", false, 0},
        {"", false, 0},
        {nullptr, false, 0},
    };
    // 99 is none of the expected values, so a failed read that still stored 0 or a parsed prefix
    // would show up.
    constexpr std::int32_t Default = 99;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(no element)");
        const Ptr<IXMLNode> section = ValueSection(row.text);
        EXPECT_EQ(TKivXmlNode::ReadIntegerDef(section, "V", Default), row.ok ? row.value : Default);
        // ReadIntegerDef answers the default on failure. ReadInteger instead answers false and
        // leaves the variable as it was.
        std::int32_t value = Default;
        EXPECT_EQ(TKivXmlNode::ReadInteger(section, "V", value), row.ok);
        EXPECT_EQ(value, row.ok ? row.value : Default);
    }
}

// true and false are matched in any case. Other text is read as a number and tested for non-zero,
// so -2 and 2.5 give true and 0x0 and 0.0 give false. Unlike the integer rule, a leading space
// fails.
TEST(ConfigValues, BooleanTextRule) {
    struct Row {
        const char* text;
        bool ok;
        bool value;
    };
    const Row rows[] = {
        {"true", true, true},    {"TRUE", true, true}, {"fAlSe", true, false},
        {"1", true, true},       {"-2", true, true},   {"0", true, false},
        {"0x0", true, false},    {"2.5", true, true},  {"0.0", true, false},
        {"yes", false, false},   {"T", false, false},  {" true", false, false},
        {"true ", false, false}, {"", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Ptr<IXMLNode> section = ValueSection(row.text);
        // A failed read leaves the variable as it was, whichever value it held.
        for (bool initial : {false, true}) {
            bool value = initial;
            EXPECT_EQ(TKivXmlNode::ReadBool(section, "V", value), row.ok);
            EXPECT_EQ(value, row.ok ? row.value : initial);
        }
    }
}

// Only a point separates the fraction, so 1,5 fails. An exponent needs digits, a leading space is
// allowed and a trailing one is not. inf, nan, hexadecimal and 1e400, which overflows a double,
// are all refused.
TEST(ConfigValues, NumberTextRule) {
    struct Row {
        const char* text;
        bool ok;
        double value;
    };
    const Row rows[] = {
        {"1.5", true, 1.5},    {"-.5", true, -0.5}, {"5.", true, 5.0}, {"1e3", true, 1000.0},
        {"1E-3", true, 0.001}, {"+2", true, 2.0},   {" 3", true, 3.0}, {"0.1", true, 0.1},
        {"1,5", false, 0},     {"1.5 ", false, 0},  {"inf", false, 0}, {"nan", false, 0},
        {"1e400", false, 0},   {".", false, 0},     {"e5", false, 0},  {"1e", false, 0},
        {"0x10", false, 0},    {"--1", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Ptr<IXMLNode> section = ValueSection(row.text);
        // The -99 sentinel shows that a failed read leaves the variable untouched.
        double value = -99;
        EXPECT_EQ(TKivXmlNode::ReadDouble(section, "V", value), row.ok);
        EXPECT_EQ(value, row.ok ? row.value : -99);
    }
    // Single precision refuses what does not fit.
    float single = 0;
    // 1e39 is above the largest float, about 3.4e38, though a double holds it.
    EXPECT_FALSE(TKivXmlNode::ReadSingle(ValueSection("1e39"), "V", single));
    EXPECT_TRUE(TKivXmlNode::ReadSingle(ValueSection("0.25"), "V", single));
    EXPECT_EQ(single, 0.25f);
}

// 4294967296 is 2^32 and 2147483648 is INT32_MAX + 1. Both fail the 32-bit rule that ReadInt64 and
// ReadInt64Def share.
TEST(ConfigValues, Int64ReadsGoThroughThirtyTwoBits) {
    std::int64_t value = 5;
    EXPECT_FALSE(TKivXmlNode::ReadInt64(ValueSection("4294967296"), "V", value));
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(TKivXmlNode::ReadInt64(ValueSection("-1"), "V", value));
    EXPECT_EQ(value, -1);
    EXPECT_EQ(TKivXmlNode::ReadInt64Def(ValueSection("2147483648"), "V", 7), 7);
    // The node reader of its own has the 64-bit rule.
    EXPECT_TRUE(TKivXmlNode::ReadNodeInt64(ValueSection("4294967296")->FindElement("V"), value));
    // The node reader keeps 2^32 whole.
    EXPECT_EQ(value, 4294967296LL);
}

// Every writer must produce text that the matching reader accepts and that gives back the same
// value.
TEST(ConfigValues, WritesUseOneTextFormThatReadsBack) {
    const Ptr<IXMLNode> section = Section("<S/>");
    auto text = [&](const char* name) { return section->FindElement(name)->Text(); };

    EXPECT_TRUE(TKivXmlNode::WriteBool(section, "T", true));
    EXPECT_TRUE(TKivXmlNode::WriteBool(section, "F", false));
    EXPECT_EQ(text("T"), "true");
    EXPECT_EQ(text("F"), "false");
    bool flag = false;
    EXPECT_TRUE(TKivXmlNode::ReadBool(section, "T", flag));
    EXPECT_TRUE(flag);

    EXPECT_TRUE(TKivXmlNode::WriteInteger(section, "I", INT32_MIN));
    EXPECT_EQ(text("I"), "-2147483648");
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(section, "I", 0), INT32_MIN);

    // 1e300 lies near the top of the double range and 5e-324 is the smallest subnormal double.
    // Equality after the round trip requires the written text to carry enough digits.
    for (double number : {0.1, -0.5, 123456789.125, 1e300, 5e-324, -0.0}) {
        EXPECT_TRUE(TKivXmlNode::WriteDouble(section, "D", number));
        double back = 42;
        EXPECT_TRUE(TKivXmlNode::ReadDouble(section, "D", back)) << text("D");
        EXPECT_EQ(back, number) << text("D");
    }
    // 0.1 is written in its shortest form, not as its full binary expansion.
    EXPECT_TRUE(TKivXmlNode::WriteDouble(section, "D", 0.1));
    EXPECT_EQ(text("D"), "0.1");
    // 3.4e38f is near the float maximum, and -1e-45f becomes the smallest negative subnormal
    // float.
    for (float number : {0.1f, 1.7f, 3.4e38f, -1e-45f}) {
        EXPECT_TRUE(TKivXmlNode::WriteSingle(section, "F1", number));
        float back = 42;
        EXPECT_TRUE(TKivXmlNode::ReadSingle(section, "F1", back)) << text("F1");
        EXPECT_EQ(back, number) << text("F1");
    }

    const kiv::TDateTime when = kiv::EncodeDateTime(1999, 12, 31, 23, 59, 58, 7);
    EXPECT_TRUE(TKivXmlNode::WriteDateTime(section, "W", when));
    EXPECT_EQ(TKivXmlNode::ReadDateTimeDef(section, "W", 0), when);
    // February has no 31st, so the read fails and the default 1.5 comes back.
    EXPECT_EQ(TKivXmlNode::ReadDateTimeDef(ValueSection("31.02.2020"), "V", 1.5), 1.5);

    // Markup characters are escaped on write and restored on read.
    EXPECT_TRUE(TKivXmlNode::WriteString(section, "S", "a<b>&c"));
    EXPECT_EQ(TKivXmlNode::ReadStringDef(section, "S", ""), "a<b>&c");
}

// A write finds an existing element and changes its text. Only a missing element is appended.
TEST(ConfigValues, WritingTwiceChangesTheOneElement) {
    const Ptr<IXMLNode> section = Section("<S>\n  <A>1</A>\n</S>");
    EXPECT_TRUE(TKivXmlNode::WriteInteger(section, "A", 2));
    EXPECT_TRUE(TKivXmlNode::WriteInteger(section, "B", 3));
    EXPECT_TRUE(TKivXmlNode::WriteInteger(section, "B", 4));
    // The new element goes after the white space the section holds.
    EXPECT_EQ(section->Xml(), "<S>\n  <A>2</A>\n<B>4</B></S>");
    EXPECT_EQ(TKivXmlNode::FindOrAddChild(section, "B")->Text(), "4");
    EXPECT_EQ(TKivXmlNode::FindOrAddChild(section, "C")->NodeName(), "C");
    // The five children are the two white-space texts, A, B and C.
    EXPECT_EQ(section->ChildCount(), 5);
}

// Child elements or comments make an element a section, not a value. CDATA counts as text, so Data
// reads 12.
TEST(ConfigValues, ElementsThatHoldMoreThanTextAreNotValues) {
    const std::string xml = "<S><Sect><X>1</X></Sect><Note><!--c--></Note>"
                            "<Data><![CDATA[12]]></Data><Mixed>1<!--c-->2</Mixed></S>";
    const Ptr<IXMLNode> section = Section(xml);
    std::int32_t number = -1;
    std::string text = "kept";
    bool flag = true;
    EXPECT_FALSE(TKivXmlNode::ReadInteger(section, "Sect", number));
    EXPECT_FALSE(TKivXmlNode::ReadString(section, "Sect", text));
    EXPECT_FALSE(TKivXmlNode::ReadBool(section, "Sect", flag));
    EXPECT_FALSE(TKivXmlNode::ReadString(section, "Note", text));
    EXPECT_FALSE(TKivXmlNode::ReadInteger(section, "Mixed", number));
    EXPECT_EQ(number, -1);
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(flag);
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(section, "Data", 0), 12);

    // Writing into a section fails and leaves it whole.
    EXPECT_FALSE(TKivXmlNode::WriteInteger(section, "Sect", 5));
    EXPECT_FALSE(TKivXmlNode::WriteString(section, "Sect", "x"));
    // The failed writes leave the markup unchanged to the byte.
    EXPECT_EQ(section->Xml(), xml);
}

// With a null section, every reader and writer answers false and each Def reader answers its
// default. The final check shows that the string s is left unchanged.
TEST(ConfigValues, NullSectionAnswersFalse) {
    const Ptr<IXMLNode> none;
    bool b = true;
    std::int32_t i = 1;
    std::int64_t l = 1;
    float f = 1;
    double d = 1;
    std::string s = "x";
    kiv::TDateTime t = 1;
    EXPECT_FALSE(TKivXmlNode::FindOrAddChild(none, "A"));
    EXPECT_FALSE(TKivXmlNode::ReadBool(none, "A", b));
    EXPECT_FALSE(TKivXmlNode::ReadInteger(none, "A", i));
    EXPECT_FALSE(TKivXmlNode::ReadInt64(none, "A", l));
    EXPECT_FALSE(TKivXmlNode::ReadSingle(none, "A", f));
    EXPECT_FALSE(TKivXmlNode::ReadDouble(none, "A", d));
    EXPECT_FALSE(TKivXmlNode::ReadString(none, "A", s));
    EXPECT_FALSE(TKivXmlNode::ReadDateTime(none, "A", t));
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(none, "A", 3), 3);
    EXPECT_EQ(TKivXmlNode::ReadStringDef(none, "A", "d"), "d");
    EXPECT_FALSE(TKivXmlNode::WriteBool(none, "A", true));
    EXPECT_FALSE(TKivXmlNode::WriteInteger(none, "A", 1));
    EXPECT_FALSE(TKivXmlNode::WriteDouble(none, "A", 1));
    EXPECT_FALSE(TKivXmlNode::WriteString(none, "A", "x"));
    EXPECT_FALSE(TKivXmlNode::WriteDateTime(none, "A", 1));
    EXPECT_FALSE(TKivXmlNode::ReadNodeString(none, s));
    EXPECT_EQ(s, "x");
}

// The write is refused in several cases: a control character such as \x07, a name with a space,
// NaN, infinities, and a date past the year 9999. In each case nothing is added to the section.
TEST(ConfigValues, WritesThatCannotBeReadBackFailAndLeaveNothing) {
    const Ptr<IXMLNode> section = Section("<S/>");
    EXPECT_FALSE(TKivXmlNode::WriteString(section, "A", "bell\x07"));
    EXPECT_FALSE(TKivXmlNode::WriteString(section, "bad name", "x"));
    EXPECT_FALSE(TKivXmlNode::WriteDouble(section, "B", std::nan("")));
    EXPECT_FALSE(TKivXmlNode::WriteDouble(section, "B", HUGE_VAL));
    EXPECT_FALSE(TKivXmlNode::WriteSingle(section, "B", std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(TKivXmlNode::WriteDateTime(section, "C", std::nan("")));
    EXPECT_FALSE(TKivXmlNode::WriteDateTime(section, "C", 1e9)); // far past the year 9999
    EXPECT_EQ(section->Xml(), "<S/>");
    // FindOrAddChild throws for a bad name, where WriteString answered false.
    EXPECT_THROW(TKivXmlNode::FindOrAddChild(section, "bad name"), kiv::EKivError);
}

TEST(ConfigValues, WrappedNodeInterface) {
    const Ptr<IXMLNode> section = Section("<S><Big>300</Big><Neg>-1</Neg><Sub><X/></Sub></S>");
    const Ptr<TKivXmlNode> wrapper = kiv::Make<TKivXmlNode>(section);
    const Ptr<IKivXmlNode> node = kiv::Supports<IKivXmlNode>(wrapper);
    ASSERT_TRUE(node);
    // Asking for the platform node answers the wrapped node itself.
    EXPECT_EQ(kiv::Supports<IXMLNode>(wrapper), section);
    // A wrapper made without a node has no platform node to give.
    EXPECT_FALSE(kiv::Supports<IXMLNode>(kiv::Make<TKivXmlNode>()));

    // The spare text is accepted but not kept.
    ASSERT_TRUE(node->SetSpareText("ignored").ok());
    EXPECT_EQ(node->GetSpareText().get(), "");

    // Narrow and wide reads go through the 32-bit read.
    std::uint8_t byte = 1;
    std::uint32_t cardinal = 1;
    std::int16_t small = 1;
    // 300 does not fit a byte, so only its low 8 bits, 44, are stored.
    EXPECT_TRUE(node->ReadChildByte("Big", byte).get());
    EXPECT_EQ(byte, 300 & 0xFF);
    // -1 read as unsigned 32-bit becomes 0xFFFFFFFF.
    EXPECT_TRUE(node->ReadChildCardinal("Neg", cardinal).get());
    EXPECT_EQ(cardinal, 0xFFFFFFFFu);
    // Sub holds an element, so the read fails and small keeps 1.
    EXPECT_FALSE(node->ReadChildSmallInt("Sub", small).get());
    EXPECT_EQ(small, 1);

    // A 64-bit write keeps the low 32 bits.
    EXPECT_TRUE(node->WriteChildInt64("Id", (std::int64_t{1} << 32) + 7).get());
    // (1 << 32) + 7 keeps only its low 32 bits, which are 7.
    EXPECT_EQ(section->FindElement("Id")->Text(), "7");
    EXPECT_TRUE(node->WriteChildByte("B", 200).get());
    EXPECT_EQ(section->FindElement("B")->Text(), "200");

    // The unguarded text write fails loudly instead of answering false.
    EXPECT_TRUE(node->WriteChildText("T", "t").get());
    // Without a node, WriteChildText reports a failed result, while WriteChildString just answers
    // false.
    const Ptr<IKivXmlNode> empty = kiv::Supports<IKivXmlNode>(kiv::Make<TKivXmlNode>());
    EXPECT_TRUE(empty->WriteChildText("T", "t").failed());
    EXPECT_FALSE(empty->WriteChildString("T", "t").get());

    // Own text of the wrapped node.
    const Ptr<IKivXmlNode> big =
        kiv::Supports<IKivXmlNode>(kiv::Make<TKivXmlNode>(section->FindElement("Big")));
    std::int64_t wide = 0;
    EXPECT_EQ(big->GetNodeText().get(), "300");
    EXPECT_TRUE(big->TextToInt64(wide).get());
    EXPECT_EQ(wide, 300);
    // BoolToText replaces the node's own text, 300, with false.
    EXPECT_TRUE(big->BoolToText(false).get());
    EXPECT_EQ(big->GetNodeText().get(), "false");
    EXPECT_FALSE(node->IntegerToText(1).get()); // the section holds elements

    // Id already exists, so it is found and not added again.
    EXPECT_EQ(node->FindOrAddChildNode("Id").get(), section->FindElement("Id"));
    float single = 0;
    // Called on the class itself, the child readers and writers return plain bools, not results.
    EXPECT_TRUE(wrapper->WriteChildSingle("F", 0.5f));
    EXPECT_TRUE(wrapper->ReadChildSingle("F", single));
    EXPECT_EQ(single, 0.5f);
}
