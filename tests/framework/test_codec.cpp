#include "unCodec1251.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace kiv;

TEST(Codec1251, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const std::string utf8 = Cp1251ToUtf8(one);
        EXPECT_EQ(Utf8ToCp1251(utf8), one) << "byte " << b;
        all += one;
    }
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

TEST(Codec1251, EveryByteDecodesToADistinctCharacter) {
    std::set<std::string> seen;
    for (int b = 0; b < 256; ++b)
        seen.insert(Cp1251ToUtf8(std::string(1, static_cast<char>(b))));
    EXPECT_EQ(seen.size(), 256u);
}

TEST(Codec1251, KnownCharacters) {
    EXPECT_EQ(Cp1251ToUtf8("\xC0\xDF\xE0\xFF"), "АЯая");
    EXPECT_EQ(Cp1251ToUtf8("\xA8\xB8"), "Ёё");
    EXPECT_EQ(Cp1251ToUtf8("\x88"), "€");
    EXPECT_EQ(Cp1251ToUtf8("\xB9"), "№");
    EXPECT_EQ(Cp1251ToUtf8("\x80\x8A\x99\xA5\xB4"), "ЂЉ™Ґґ");
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xC2\x98"); // the undefined byte keeps its value
    EXPECT_EQ(Cp1251ToUtf8("\xA0"), "\xC2\xA0");
    EXPECT_EQ(Utf8ToCp1251("Привет, мир!"), "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0!");
    EXPECT_EQ(Utf8ToCp1251("€"), "\x88");
    EXPECT_EQ(Utf8ToCp1251("«»—–…"), "\xAB\xBB\x97\x96\x85");
}

TEST(Codec1251, EmptyAndEmbeddedZero) {
    EXPECT_EQ(Cp1251ToUtf8(""), "");
    EXPECT_EQ(Utf8ToCp1251(""), "");
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(Utf8ToCp1251(withZero), withZero);
    EXPECT_EQ(Cp1251ToUtf8(withZero), withZero);
}

TEST(Codec1251, CharactersOutsideThePageBecomeQuestionMarks) {
    EXPECT_EQ(NarrowText("€"), "€");
    EXPECT_EQ(NarrowText("漢"), "?");
    EXPECT_EQ(NarrowText("😀"), "?");
    EXPECT_EQ(NarrowText("a漢b😀c"), "a?b?c");
    EXPECT_EQ(NarrowText("é"), "?");        // U+00E9 is not in the page
    EXPECT_EQ(NarrowText("\xC2\x80"), "?"); // U+0080 neither (only U+0098 is kept)
    EXPECT_EQ(NarrowText("Ёжик № 5 — «ok»"), "Ёжик № 5 — «ok»");
    EXPECT_EQ(Utf8ToCp1251("漢字"), "??");
}

TEST(Codec1251, InvalidUtf8GivesOneQuestionMarkPerBadSequence) {
    EXPECT_EQ(Utf8ToCp1251("\x80"), "?");      // stray continuation byte
    EXPECT_EQ(Utf8ToCp1251("\x80\x80"), "??"); // two of them
    EXPECT_EQ(Utf8ToCp1251("\xC3"), "?");      // truncated at the end
    EXPECT_EQ(Utf8ToCp1251("\xC3"
                           "A"),
              "?A");                          // truncated before ASCII
    EXPECT_EQ(Utf8ToCp1251("\xE2\x82"), "?"); // truncated euro sign
    EXPECT_EQ(Utf8ToCp1251("\xE2\x82"
                           "A"),
              "?A");
    EXPECT_EQ(Utf8ToCp1251("\xF0\x9F\x98"), "?");        // truncated emoji
    EXPECT_EQ(Utf8ToCp1251("\xC0\xAF"), "??");           // overlong '/'
    EXPECT_EQ(Utf8ToCp1251("\xE0\x80\xAF"), "???");      // overlong three-byte form
    EXPECT_EQ(Utf8ToCp1251("\xED\xA0\x80"), "???");      // surrogate
    EXPECT_EQ(Utf8ToCp1251("\xF4\x90\x80\x80"), "????"); // above U+10FFFF
    EXPECT_EQ(Utf8ToCp1251("\xFF"), "?");
    EXPECT_EQ(Utf8ToCp1251("a\xFE"
                           "b"),
              "a?b");
    EXPECT_EQ(Utf8ToCp1251("\xD0\x9F\xD0"), "\xCF?"); // "П" then a cut sequence
    EXPECT_EQ(NarrowText("x\xE2\x82y"), "x?y");
}
