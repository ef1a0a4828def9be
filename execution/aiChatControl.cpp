/*
 * Gives the console's chat responder its fixed phrases and its answer to each typed line.
 * ProcessLine echoes the line through the page, narrows it to CP1251 and lower-cases it. It then
 * picks a greeting when GreetingKey occurs in the line and a reply otherwise, each indexed by
 * kiv::Random and fetched through Greeting or Reply, and appends it after ReplyPrefix. Greeting
 * and Reply check the index against their table's bounds before reading, so no value reads past
 * either table.
 */
#include "aiChatControl.h"

#include "unCodec1251.h"

#include <array>

namespace {

// Sized by GreetingCount, so the bound check in Greeting matches the table: the compiler rejects
// more phrases than GreetingCount, and any entries beyond the initializers are empty views.
constexpr std::array<std::string_view, TAIChatResponder::GreetingCount> Greetings = {
    "Здоровеньки", "Привет", "Здорово", "Как дела?", "Давно не виделить", "Ну...",
};

// Several phrases hold Latin letters in place of look-alike Cyrillic ones; they
// are the phrases as the responder has always said them.
constexpr std::array<std::string_view, TAIChatResponder::ReplyCount> Replies = {
    "Надо подумать над этим...",                                             // 0
    "Валяй дальше.",                                                         // 1
    "%u! Не валяй дуpака!",                                                  // 2
    "Эй! СТОП! А ты не бета-тестер?! :-(",                                   // 3
    "Давай, давай, не стесняйся!",                                           // 4
    "Ты уверен в этом?",                                                     // 5
    "Знаешь, я пока с этим не сталкивался...",                               // 6
    "Ух-ты как здоpово!",                                                    // 7
    "Hy и что дальше?",                                                      // 8
    "Я не ослышался? %l?",                                                   // 9
    "К чемy бы ты это..?",                                                   // 10
    "С тобой интересно разговаривать.",                                      // 11
    "Что-то я не yлавливаю смысла!",                                         // 12
    "Интересно.",                                                            // 13
    "Очень интересно !",                                                     // 14
    "Оч-ч-чень интересно !",                                                 // 15
    "Ага. А чего это тебя на такие темы потянуло?",                          // 16
    "Ага. Вот оно что значит...",                                            // 17
    "Чего еще скажешь.",                                                     // 18
    "Да ты говоpи не стесняйся.",                                            // 19
    "%u $ у меня к тебе пpосьба ЗАТКНИСЬ!!!!",                               // 20
    "Сколько вРемя а то спать поРа!",                                        // 21
    "Лyчше бы о себе pассказал,A?",                                          // 22
    "Hy чего ты еpyндy всякyю болтаешь?",                                    // 23
    "Советyю пеpеменить темy!",                                              // 24
    "Hy скажешь тоже...",                                                    // 25
    "Тебе полезен сей треп ? Или просто делать нечего ?",                    // 26
    "И что ты думаешь об этом?",                                             // 27
    "Ага...",                                                                // 28
    "И что дальше?",                                                         // 29
    "Хмм. Никогда бы не подумал !",                                          // 30
    "Конечно.",                                                              // 31
    "Глюк...",                                                               // 32
    "По-моему ты бредишь.",                                                  // 33
    "Не въехал, ты о чем?",                                                  // 34
    "Ты говори я слушаю!",                                                   // 35
    "%l? Ты уверен ?",                                                       // 36
    "He понял !?",                                                           // 37
    "Кстати, а ты откуда сейчас говоpишь ?",                                 // 38
    "%l?",                                                                   // 39
    "%l?  Хмм. Не знаю...",                                                  // 40
    "Не уверен.",                                                            // 41
    "Не знаю.",                                                              // 42
    "Ты дyмаешь я этого pаньше не слышал?",                                  // 43
    "Все может быть.",                                                       // 44
    "Конечно.",                                                              // 45
    "Я вижу.",                                                               // 46
    "Я не слепой.",                                                          // 47
    "Хмм?",                                                                  // 48
    "Хмм...",                                                                // 49
    "Это конечно так.",                                                      // 50
    "Это тебя нервирует?",                                                   // 51
    "Я пpомолчy лyчше.",                                                     // 52
    "Это тебя раздражает?",                                                  // 53
    "Ты что, с дуба pухнул ?",                                               // 54
    "Совсем заpаботался, бедняга ?",                                         // 55
    "Давай поговорим о другом.",                                             // 56
    "А спать тебе не поpа?",                                                 // 57
    "Пеpеменим темy.А какие мyзыкальные гpyппы ты слyшаешь?",                // 58
    "Hе знаю что и сказать...",                                              // 59
    "Иногда я тебя не понимаю!",                                             // 60
    "Мда... Какой то левый базар у нас получается :)",                       // 61
    "Расскажи, что у тебя за тачка, для статистики :) Не AT-686 случайно ?", // 62
    "Ну ты философ !",                                                       // 63
    "Ага. Но я не совсем понял, почему ты так считаешь.",                    // 64
    "И чего это тебя на такие мысли потянуло ?",                             // 65
    "Зачем же так сразу ?",                                                  // 66
    "А что ты любишь больше всего?",                                         // 67
};

} // namespace

std::string_view TAIChatResponder::Greeting(int value) {
    // Out of range gives an empty view rather than a phrase: Greeting(-1) or
    // Greeting(GreetingCount) returns {}, and ProcessLine then appends ReplyPrefix with nothing
    // after it.
    if (value < 0 || value >= GreetingCount)
        return {};
    // The check above has made value non-negative and below the array size, so the cast to size_t
    // keeps it and the index is in bounds.
    return Greetings[static_cast<std::size_t>(value)];
}

std::string_view TAIChatResponder::Reply(int value) {
    // Index 0 doubles as the fallback: Reply(0), Reply(-3) and Reply(ReplyCount) all return
    // Replies[0], so phrase 0 comes both from a random 0 and from any value out of range.
    if (value < 1 || value >= ReplyCount)
        return Replies[0];
    return Replies[static_cast<std::size_t>(value)];
}

// Returns whatever EchoLine returned, on both paths, regardless of the answer that follows.
int TAIChatResponder::ProcessLine(IConsolePage& page, const std::string& text, std::int32_t value) {
    // The echo goes first, so the page shows the user's line before the responder's answer.
    const int result = page.EchoLine(std::string(EchoPrefix) + text, value);
    // The narrow form is used both for the emptiness test and for the key search below.
    const std::string narrow = kiv::Utf8ToCp1251(text);
    // An empty line, or any text whose narrow form comes out empty, takes the fixed answer instead
    // of a random phrase.
    if (narrow.empty()) {
        // The fixed answer is appended without ReplyPrefix, unlike the random phrases.
        page.AppendLine(std::string(EmptyLineAnswer));
        return result;
    }
    // The key is searched in the lower-cased narrow form, so capitals of either
    // alphabet match and a longer word that begins with the key counts too.
    const std::string lower = kiv::AnsiLowerCase1251(narrow);
    // GreetingKey is narrowed the same way, so both sides of find are CP1251 bytes; a match
    // anywhere in the line, not only at its start, selects a greeting.
    const bool greeting = lower.find(kiv::Utf8ToCp1251(GreetingKey)) != std::string::npos;
    // The random value is not checked here; Greeting and Reply bound it, so any integer
    // kiv::Random returns yields a phrase or an empty view.
    const std::string_view answer =
        greeting ? Greeting(kiv::Random(GreetingCount)) : Reply(kiv::Random(ReplyCount));
    // Phrases holding %u or %l are passed to AppendLine unchanged; this method substitutes nothing
    // into them.
    page.AppendLine(std::string(ReplyPrefix) + std::string(answer));
    return result;
}
