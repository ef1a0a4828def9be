/*
 * Checks the Windows-1251 codec and its UTF-8 helpers from both directions. Single bytes and whole
 * strings are decoded to UTF-8 and narrowed back, and malformed UTF-8 is shown to yield one '?'
 * per ill-formed subpart. The low-level UTF-8 reader, finder, writer and character cutter are
 * pinned case by case. The fast narrowing paths are checked against the decoding direction itself:
 * PageBytes inverts Cp1251ToUtf8, so every well-formed two-byte sequence can be compared with what
 * the page says. The tests share no state.
 */
#include "unCodec1251.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>

using namespace kiv;

// Each byte alone must survive decode-then-narrow, and so must all 256 bytes in one string, which
// catches a codec that is right per byte but loses its place between characters.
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

// 256 distinct results prove that decoding never merges two bytes, including the undefined byte
// that keeps its own value; PageBytes below depends on this, since it inverts the decoding into a
// map.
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
    // Narrowing copies ASCII such as the comma, space and '!' unchanged and turns each Cyrillic
    // letter into exactly one byte.
    EXPECT_EQ(Utf8ToCp1251("Привет, мир!"), "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0!");
    EXPECT_EQ(Utf8ToCp1251("€"), "\x88");
    EXPECT_EQ(Utf8ToCp1251("«»—–…"), "\xAB\xBB\x97\x96\x85");
}

TEST(Codec1251, EmptyAndEmbeddedZero) {
    EXPECT_EQ(Cp1251ToUtf8(""), "");
    EXPECT_EQ(Utf8ToCp1251(""), "");
    // The length form of the constructor keeps the zero byte; built from a C string the text would
    // stop after 'a'.
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(Utf8ToCp1251(withZero), withZero);
    EXPECT_EQ(Cp1251ToUtf8(withZero), withZero);
}

TEST(Codec1251, CharactersOutsideThePageBecomeQuestionMarks) {
    // NarrowText gives UTF-8 back: characters of the page return as they were and others become
    // '?', so "€" stays whole.
    EXPECT_EQ(NarrowText("€"), "€");
    EXPECT_EQ(NarrowText("漢"), "?");
    EXPECT_EQ(NarrowText("😀"), "?");
    // Each unfit character gives exactly one '?' whatever its width, three bytes for 漢 and four
    // for the emoji.
    EXPECT_EQ(NarrowText("a漢b😀c"), "a?b?c");
    EXPECT_EQ(NarrowText("é"), "?");        // U+00E9 is not in the page
    EXPECT_EQ(NarrowText("\xC2\x80"), "?"); // U+0080 neither (only U+0098 is kept)
    EXPECT_EQ(NarrowText("Ёжик № 5 — «ok»"), "Ёжик № 5 — «ok»");
    EXPECT_EQ(Utf8ToCp1251("漢字"), "??");
}

// One '?' per maximal ill-formed subpart: a lead followed by the continuation bytes it still
// allows counts once, while a byte that can neither start nor continue a sequence counts alone.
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
    // 0xC0 is never a valid lead, so it and the continuation after it are two separate bad
    // sequences.
    EXPECT_EQ(Utf8ToCp1251("\xC0\xAF"), "??");           // overlong '/'
    // 0xE0 allows only A0..BF next, so 80 breaks off at once and each of the three bytes is its
    // own fault; the surrogate and above-U+10FFFF rows fail the same way on their second byte.
    EXPECT_EQ(Utf8ToCp1251("\xE0\x80\xAF"), "???");      // overlong three-byte form
    EXPECT_EQ(Utf8ToCp1251("\xED\xA0\x80"), "???");      // surrogate
    EXPECT_EQ(Utf8ToCp1251("\xF4\x90\x80\x80"), "????"); // above U+10FFFF
    EXPECT_EQ(Utf8ToCp1251("\xFF"), "?");
    EXPECT_EQ(Utf8ToCp1251("a\xFE"
                           "b"),
              "a?b");
    // The valid pair narrows to its one byte before the cut lead at the end becomes '?'.
    EXPECT_EQ(Utf8ToCp1251("\xD0\x9F\xD0"), "\xCF?"); // "П" then a cut sequence
    EXPECT_EQ(NarrowText("x\xE2\x82y"), "x?y");
}

namespace {

// UTF-8 reading ---------------------------------------------------------------

struct DecodeCase {
    // Row label, used as the parameterised test name and printed on failure.
    const char* name;
    std::string text;
    // Code is 0 on every invalid row; Length is the number of bytes consumed, and 0 only at the
    // end of the text.
    TUtf8Char expected;
};

// Failures name the row rather than dump its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeUtf8Test : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8Test, ReadsOneCharacterOrTheIllFormedSubpart) {
    const DecodeCase& c = GetParam();
    // Reads from offset 0 only; the codes are compared as integers so a failure prints a number
    // rather than a raw char32_t.
    const TUtf8Char got = DecodeUtf8(c.text, 0);
    EXPECT_EQ(got.Valid, c.expected.Valid);
    EXPECT_EQ(got.Length, c.expected.Length);
    EXPECT_EQ(static_cast<std::uint32_t>(got.Code), static_cast<std::uint32_t>(c.expected.Code));
}

// Valid rows cover the edges of each length and of the surrogate gap; invalid rows give Length 1
// when the lead or second byte already fails, and 2 or 3 when a sequence is cut, counting only the
// lead and the continuations it allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8Test,
    ::testing::Values(DecodeCase{"Ascii", "A", {U'A', 1, true}},
                      DecodeCase{"Nul", std::string(1, '\0'), {0, 1, true}},
                      DecodeCase{"TwoBytes", "Я", {U'Я', 2, true}},
                      DecodeCase{"U0098", "\xC2\x98", {0x98, 2, true}},
                      DecodeCase{"ThreeBytes", "€", {U'€', 3, true}},
                      DecodeCase{"FourBytes", "😀", {U'😀', 4, true}},
                      DecodeCase{"LastTwoByte", "\xDF\xBF", {0x7FF, 2, true}},
                      DecodeCase{"FirstThreeByte", "\xE0\xA0\x80", {0x800, 3, true}},
                      DecodeCase{"BelowSurrogates", "\xED\x9F\xBF", {0xD7FF, 3, true}},
                      DecodeCase{"AboveSurrogates", "\xEE\x80\x80", {0xE000, 3, true}},
                      DecodeCase{"NonCharacterFFFF", "\xEF\xBF\xBF", {0xFFFF, 3, true}},
                      DecodeCase{"Last", "\xF4\x8F\xBF\xBF", {0x10FFFF, 4, true}},
                      DecodeCase{"OnlyTheFirstCharacter", "ab", {U'a', 1, true}},
                      DecodeCase{"StrayContinuation", "\x80", {0, 1, false}},
                      DecodeCase{"OverlongLeadC0", "\xC0\xAF", {0, 1, false}},
                      DecodeCase{"OverlongLeadC1", "\xC1\xBF", {0, 1, false}},
                      DecodeCase{"OverlongThreeBytes", "\xE0\x80\xAF", {0, 1, false}},
                      DecodeCase{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", {0, 1, false}},
                      DecodeCase{"Surrogate", "\xED\xA0\x80", {0, 1, false}},
                      DecodeCase{"AboveU10FFFF", "\xF4\x90\x80\x80", {0, 1, false}},
                      DecodeCase{"LeadF5", "\xF5\x80\x80\x80", {0, 1, false}},
                      DecodeCase{"LeadFF", "\xFF", {0, 1, false}},
                      DecodeCase{"TruncatedTwoBytes", "\xD0", {0, 1, false}},
                      DecodeCase{"TruncatedThreeBytes", "\xE2\x82", {0, 2, false}},
                      DecodeCase{"TruncatedFourBytes", "\xF0\x9F\x98", {0, 3, false}},
                      DecodeCase{"CutByAscii", std::string("\xE2\x82") + "A", {0, 2, false}},
                      DecodeCase{"CutByANewLead", "\xF0\x9F\xD0\x90", {0, 2, false}},
                      DecodeCase{"End", "", {0, 0, false}}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(Utf8, DecodeReadsAtAPosition) {
    // "aЯ€" lays out as 'a' at 0, Я at 1..2 and € at 3..5, six bytes in all; offset 2 lands on Я's
    // continuation byte, and any offset from 6 on reads nothing.
    const std::string text = "aЯ€";
    EXPECT_EQ(DecodeUtf8(text, 1), (TUtf8Char{U'Я', 2, true}));
    EXPECT_EQ(DecodeUtf8(text, 2), (TUtf8Char{0, 1, false})); // inside Я
    EXPECT_EQ(DecodeUtf8(text, 3), (TUtf8Char{U'€', 3, true}));
    EXPECT_EQ(DecodeUtf8(text, 6).Length, 0u);
    EXPECT_EQ(DecodeUtf8(text, 100).Length, 0u);
}

// The answer is a byte offset, so in "Я\xED\xA0\x80" the surrogate starts at 2 because Я takes two
// bytes; with two faults only the first, the lone 0xC3 before a space, is named.
TEST(Utf8, FindInvalidNamesTheFirstBadSequence) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t expected;
    };
    const std::size_t none = std::string_view::npos;
    const Case cases[] = {
        {"empty", "", none},
        {"ascii", "plain text", none},
        {"mixed", "Привет, мир € 😀 \xC2\x98", none},
        {"stray continuation", "ab\x80", 2},
        {"overlong", "a\xC0\xAF", 1},
        {"overlong three bytes", "\xE0\x80\xAF", 0},
        {"surrogate", "Я\xED\xA0\x80", 2},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"lead F8", "x\xF8", 1},
        {"truncated tail", "ok\xE2\x82", 2},
        {"second of two faults", "Я\xC3 \xFF", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindInvalidUtf8(c.text), c.expected);
    }
}

// Each value sits on a length boundary; decoding back from the old end must give the same code and
// consume exactly the appended bytes, and since the decoder rejects overlong forms this also
// proves the shortest form. The leading "x" shows that appending keeps what is already there.
TEST(Utf8, AppendUtf8WritesTheShortestForm) {
    std::string out = "x";
    for (char32_t c : {U'\0', U'\x7F', char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                       char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
        const std::size_t at = out.size();
        AppendUtf8(out, c);
        const TUtf8Char back = DecodeUtf8(out, at);
        EXPECT_TRUE(back.Valid) << std::hex << static_cast<std::uint32_t>(c);
        EXPECT_EQ(static_cast<std::uint32_t>(back.Code), static_cast<std::uint32_t>(c));
        EXPECT_EQ(at + back.Length, out.size());
    }
    EXPECT_EQ(out.substr(0, 1), "x");
}

// Counts characters, not bytes: stray continuation bytes ride with the character before them,
// leading ones are kept without being counted, and a truncated lead with its continuations counts
// as one.
TEST(Utf8, FirstCharsCutsWholeCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", "", 3, ""},
        {"none wanted", "abc", 0, ""},
        {"ascii", "abcdef", 3, "abc"},
        {"cyrillic", "абвгд", 2, "аб"},
        {"mixed widths", "a€😀b", 3, "a€😀"},
        {"shorter than the limit", "аб", 5, "аб"},
        {"exactly the limit", "абв", 3, "абв"},
        {"stray continuation counts with what it follows", std::string("a\x80\x80") + "b", 1,
         "a\x80\x80"},
        {"leading stray continuation is not counted", std::string("\x80") + "ab", 1,
         std::string("\x80") + "a"},
        {"a truncated lead counts as one", std::string("\xE2\x82") + "ab", 2,
         std::string("\xE2\x82") + "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstChars(c.text, c.count), c.expected);
    }
}

// The fast conversion -----------------------------------------------------------

// The Windows-1251 byte of every character of the code page, from the decoding
// direction alone.
std::map<std::string, char> PageBytes() {
    // Maps each byte's UTF-8 decoding back to that byte; since the decodings are distinct, the map
    // has 256 keys and inverts Cp1251ToUtf8 exactly.
    std::map<std::string, char> bytes;
    for (int b = 0; b < 256; ++b)
        bytes[Cp1251ToUtf8(std::string(1, static_cast<char>(b)))] = static_cast<char>(b);
    return bytes;
}

// Leads C2..DF with continuations 80..BF are every well-formed two-byte sequence, 30 × 64 = 1920
// of them; each must narrow to its page byte or to '?', and a step must always consume both bytes.
TEST(Codec1251, EveryTwoByteSequenceNarrowsAsTheCodePageSays) {
    const auto page = PageBytes();
    for (int lead = 0xC2; lead <= 0xDF; ++lead) {
        for (int next = 0x80; next <= 0xBF; ++next) {
            const std::string seq = {static_cast<char>(lead), static_cast<char>(next)};
            const auto it = page.find(seq);
            const char expected = it == page.end() ? '?' : it->second;
            EXPECT_EQ(Utf8ToCp1251(seq), std::string(1, expected)) << std::hex << lead << next;
            const TCp1251Step step = NextCp1251(seq, 0);
            EXPECT_EQ(step.Byte, expected);
            EXPECT_EQ(step.Length, 2u);
            EXPECT_EQ(FitsCp1251(seq), it != page.end());
        }
    }
}

TEST(Codec1251, ConversionsAgreeOnEveryKindOfInput) {
    // Each row: the text and its narrow form. AppendCp1251, NextCp1251 step by
    // step and FitsCp1251 must agree with it.
    struct Case {
        const char* name;
        std::string text;
        std::string narrow;
    };
    // The last row shows that a cut two-byte lead yields its '?' after one byte and leaves the
    // next lead to start a fresh character.
    const Case cases[] = {
        {"empty", "", ""},
        {"ascii", "Hello, World!", "Hello, World!"},
        {"question mark fits", "?", "?"},
        {"russian", "Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {"three-byte characters of the page", "№€…", "\xB9\x88\x85"},
        {"U+0098 keeps byte 98", "\xC2\x98", "\x98"},
        {"U+0080 is not in the page", "\xC2\x80", "?"},
        {"latin small e acute", "é", "?"},
        {"cjk", "漢", "?"},
        {"outside the BMP", "😀", "?"},
        {"stray continuation", std::string("a\x80") + "b", "a?b"},
        {"overlong", "\xC0\xAF", "??"},
        {"overlong three bytes", "\xE0\x80\xAF", "???"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"truncated tail", "Я\xD0", "\xDF?"},
        {"truncated three bytes before ascii", std::string("\xE2\x82") + "A", "?A"},
        {"two-byte lead before a new lead", "\xD0\xD0\x90", "?\xC0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToCp1251(c.text), c.narrow);

        std::string appended = "kept";
        AppendCp1251(appended, c.text);
        EXPECT_EQ(appended, "kept" + c.narrow);

        std::string stepped;
        // Rebuilds the narrow form one NextCp1251 call at a time, advancing by the bytes each step
        // consumed.
        for (std::size_t at = 0; at < c.text.size();) {
            const TCp1251Step step = NextCp1251(c.text, at);
            // ASSERT ends the test at once if a step consumes nothing, which would otherwise make
            // this loop spin forever.
            ASSERT_GT(step.Length, 0u);
            stepped += step.Byte;
            at += step.Length;
        }
        EXPECT_EQ(stepped, c.narrow);

        // FitsCp1251 must hold exactly when narrowing changes nothing.
        EXPECT_EQ(FitsCp1251(c.text), NarrowText(c.text) == c.text);
    }
    // At the end of the text a step consumes no bytes, the signal that ends such loops.
    EXPECT_EQ(NextCp1251("a", 1).Length, 0u);
}

TEST(Codec1251, FitsOnlyWhatSurvivesTheNarrowForm) {
    EXPECT_TRUE(FitsCp1251(""));
    EXPECT_TRUE(FitsCp1251("<p a=\"Ёжик № 5 — «ok»\"/>"));
    EXPECT_TRUE(FitsCp1251("\xC2\x98"));
    EXPECT_FALSE(FitsCp1251("Ёжик 漢"));
    EXPECT_FALSE(FitsCp1251("abc\xD0"));      // truncated at the end
    EXPECT_FALSE(FitsCp1251("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(FitsCp1251("\xC2\x80"));     // U+0080
    EXPECT_FALSE(FitsCp1251("ok\x80"));       // stray continuation
}

TEST(Codec1251, LowerCaseFoldsTheCapitalsOfTheCodePage) {
    // "ЁЖЯ Ab Іў" in Windows-1251, and its lower-case form.
    const std::string upper = "\xA8\xC6\xDF Ab \xB2\xA1";
    // Only capitals change; small letters, digits, '-' and '?' pass through as they are.
    EXPECT_EQ(AnsiLowerCase1251(upper), "\xB8\xE6\xFF ab \xB3\xA2");
    EXPECT_EQ(AnsiLowerCase1251("\xE6\xB8 1-?"), "\xE6\xB8 1-?");
    // Every capital of the page has a small letter that is its own lower case.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const std::string lower = AnsiLowerCase1251(one);
        // Idempotence over all 256 bytes: lowering an already lowered byte changes nothing.
        EXPECT_EQ(AnsiLowerCase1251(lower), lower) << b;
    }
}

} // namespace
