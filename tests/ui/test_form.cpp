// The form base: placement kept in the configuration section, and the message
// path to the log.

#include "uiTestSupport.h"

#include "MessageRecorder.h"
#include "fDeveloper.h"
#include "unXml3.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using zemtest::TDeliveredMessage;
using zemtest::TRecordingLog;

namespace {

// Forms are released with FreeForm rather than delete. When a FormPtr leaves scope it frees its
// form, which the tests use as a restart.
struct FormDeleter {
    void operator()(TKivForm* form) const { form->FreeForm(); }
};
template <class T> using FormPtr = std::unique_ptr<T, FormDeleter>;

// Configs is set before LoadConfigs so that placement is read from the given section. The load is
// expected to report that it read something.
template <class T> FormPtr<T> OpenForm(const kiv::Ptr<IXMLNode>& section) {
    FormPtr<T> form(CreateForm<T>());
    form->Configs = section;
    EXPECT_TRUE(form->LoadConfigs({}).get());
    return form;
}

// A missing key reads as "<missing>", so a key that was never written fails any comparison instead
// of looking empty.
std::string Value(const kiv::Ptr<IXMLNode>& section, const char* key) {
    return TKivXmlNode::ReadStringDef(section, key, "<missing>");
}

TEST(FormPlacement, WithoutSectionNothingIsReadOrWritten) {
    FormPtr<TfmDeveloperA> form(CreateForm<TfmDeveloperA>());
    // With no Configs section, load and save both return false and the built-in 640 by 420 size
    // stays.
    EXPECT_FALSE(form->LoadConfigs({}).get());
    EXPECT_FALSE(form->SaveConfigs({}).get());
    EXPECT_EQ(form->size(), QSize(640, 420));
}

TEST(FormPlacement, BoundsStateAndCaptionSurviveARestart) {
    const kiv::Ptr<IXMLNode> section = NewFormSection();
    {
        auto form = OpenForm<TfmDeveloperA>(section);
        form->show();
        form->move(30, 40);
        form->resize(700, 500);
        form->setWindowTitle(QStringLiteral("Мой стол"));
        ASSERT_TRUE(form->SaveConfigs({}).get());
    }
    // WindowState "0" is the normal state.
    EXPECT_EQ(Value(section, "WindowState"), "0");
    EXPECT_EQ(Value(section, "Caption"), "Мой стол");
    EXPECT_EQ(Value(section, "Visible"), "true");

    auto form = OpenForm<TfmDeveloperA>(section);
    EXPECT_EQ(form->pos(), QPoint(30, 40));
    EXPECT_EQ(form->size(), QSize(700, 500));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Мой стол"));
    EXPECT_EQ(form->WindowStateCode(), TKivForm::StateNormal);
}

TEST(FormPlacement, MaximizedWindowKeepsItsNormalBounds) {
    const kiv::Ptr<IXMLNode> section = NewFormSection();
    // The normal bounds are written first, then the form is shown maximized and saved.
    for (auto [key, value] : {std::pair{"Left", 15}, {"Top", 25}, {"Width", 600}, {"Height", 380}})
        TKivXmlNode::WriteInteger(section, key, value);
    {
        auto form = OpenForm<TfmDeveloperA>(section);
        form->showMaximized();
        ASSERT_TRUE(WaitExposed(form.get()));
        ASSERT_TRUE(form->SaveConfigs({}).get());
    }
    // WindowState "2" is maximized, yet Left and Width still hold the written 15 and 600 rather
    // than the maximized geometry.
    EXPECT_EQ(Value(section, "WindowState"), "2");
    EXPECT_EQ(Value(section, "Left"), "15");
    EXPECT_EQ(Value(section, "Width"), "600");

    auto form = OpenForm<TfmDeveloperA>(section);
    EXPECT_EQ(form->WindowStateCode(), TKivForm::StateMaximized);
    form->show();
    form->showNormal();
    // The wait's result is not asserted; if it times out, the two checks below report the actual
    // bounds.
    WaitUntil([&] { return form->pos() == QPoint(15, 25) && form->size() == QSize(600, 380); });
    EXPECT_EQ(form->pos(), QPoint(15, 25));
    EXPECT_EQ(form->size(), QSize(600, 380));
}

TEST(FormPlacement, MinimizedStateAloneKeepsTheBuiltInBounds) {
    const kiv::Ptr<IXMLNode> section = NewFormSection();
    // Only the state is written, so no bounds are read and the position 0,0 and size 640 by 420
    // stay as built.
    TKivXmlNode::WriteInteger(section, "WindowState", 1);
    auto form = OpenForm<TfmDeveloperA>(section);
    EXPECT_EQ(form->WindowStateCode(), TKivForm::StateMinimized);
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    EXPECT_EQ(form->size(), QSize(640, 420));
}

TEST(FormPlacement, BadValuesKeepWhatTheWindowHas) {
    const kiv::Ptr<IXMLNode> section = NewFormSection();
    TKivXmlNode::WriteString(section, "Width", "wide");
    TKivXmlNode::WriteString(section, "WindowState", "x");
    TKivXmlNode::WriteInteger(section, "Height", 300);
    TKivXmlNode::WriteBool(section, "Visible", false); // never read back
    auto form = OpenForm<TfmDeveloperA>(section);
    // "wide" is not a number, so the width stays 640, while the valid Height of 300 is applied.
    EXPECT_EQ(form->size(), QSize(640, 300));
    EXPECT_EQ(form->WindowStateCode(), TKivForm::StateNormal);
    // The attribute is unset, so loading neither showed nor hid the window despite Visible being
    // false.
    EXPECT_FALSE(form->testAttribute(Qt::WA_WState_ExplicitShowHide));
}

TEST(FormPlacement, UnknownStateCountsAsNormal) {
    const kiv::Ptr<IXMLNode> section = NewFormSection();
    // 7 is none of the known state codes.
    TKivXmlNode::WriteInteger(section, "WindowState", 7);
    auto form = OpenForm<TfmDeveloperA>(section);
    EXPECT_EQ(form->WindowStateCode(), TKivForm::StateNormal);
}

class FormMessages : public ::testing::Test {
protected:
    // The log is kept as a TRecordingLog so that tests can read what it received, and it is also
    // given to the form as its Log.
    void SetUp() override {
        form.reset(CreateForm<TfmShablon>(nullptr));
        log = kiv::Make<TRecordingLog>();
        form->Log = kiv::Ptr<ILogNode>(log);
    }
    FormPtr<TfmShablon> form;
    kiv::Ptr<TRecordingLog> log;
};

TEST_F(FormMessages, FillsTheFormatAndPassesCodesToTheLog) {
    // MessageW fills the format printf-style and returns 1. The log receives mcGeneral and mtInfo
    // as 4 and 4, and mcUser and mtError as 256 and 1.
    EXPECT_EQ(form->MessageW(mcGeneral, mtInfo, "шаг %d: %s", {3, "готово"}), 1);
    EXPECT_TRUE(form->Message(mcUser, mtError, "x"));
    const std::vector<TDeliveredMessage> expected = {{4, 4, "шаг 3: готово"}, {256, 1, "x"}};
    EXPECT_EQ(log->Messages, expected);
}

TEST_F(FormMessages, MismatchedFormatIsDeliveredUnfilled) {
    // "%d" cannot take a string, so the raw format arrives, with "%%" left unfilled too. mtWarning
    // arrives as 2.
    form->MessageW(mcGeneral, mtWarning, "%d%%", {"not a number"});
    ASSERT_EQ(log->Messages.size(), 1u);
    EXPECT_EQ(log->Messages[0], (TDeliveredMessage{4, 2, "%d%%"}));
}

TEST_F(FormMessages, TextPassesThroughTheNarrowForm) {
    form->MessageW(mcGeneral, mtInfo, "%s", {"日本 ok"});
    EXPECT_EQ(log->Messages.at(0), (TDeliveredMessage{4, 4, "?? ok"}));
}

TEST_F(FormMessages, SecondReceiverGetsTheUnfilledMessageAndItsFailureIsIgnored) {
    std::string seen;
    form->OnMessage = [&](TMessageCategory, TMessageType, const std::string& format,
                          const kiv::FormatArgs& args) -> int {
        // The receiver sees the unfilled format and the raw arguments, "a %s" and "b".
        seen = format + "/" + args.at(0).Text();
        throw kiv::EKivError("receiver failed");
    };
    // The exception from OnMessage does not change the result of 1, and the log still got its one
    // message.
    EXPECT_EQ(form->MessageW(mcGeneral, mtInfo, "a %s", {"b"}), 1);
    EXPECT_EQ(seen, "a %s/b");
    EXPECT_EQ(log->Messages.size(), 1u);
}

TEST_F(FormMessages, WithoutLogNothingIsDelivered) {
    form->Log.reset();
    // Without a log, MessageW and PutMessage return -1 and Message returns false.
    EXPECT_EQ(form->MessageW(mcGeneral, mtInfo, "x"), -1);
    EXPECT_FALSE(form->Message(mcGeneral, mtInfo, "x"));
    EXPECT_EQ(form->PutMessage(4, 4, "x"), -1);
}

TEST_F(FormMessages, CallbackOfAClosedWindowAnswersMinusOne) {
    // The callback answers 1 while the form exists. Once the form is freed, the same callback
    // returns -1.
    const TMessageCallback callback = form->MessageCallback();
    EXPECT_EQ(callback(mcGeneral, mtInfo, "x", {}), 1);
    form.reset();
    EXPECT_EQ(callback(mcGeneral, mtInfo, "x", {}), -1);
}

} // namespace
