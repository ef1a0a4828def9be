/*
 * Tests TAITask's text form and XML round trip, clearing a TAIList, and TAITaskList's ownership of
 * its list frame. GetXmlText joins five elements with their texts copied unescaped and times as
 * day.month.year hour.minute.second. SaveToXml writes no times, so a reload keeps the times the
 * task already had. LoadFromXml sets a time only when its element is present and readable.
 */
#include "aiTask.h"

#include "FramesTestSupport.h"

#include <gtest/gtest.h>

using kiv::Make;
using kiv::Ptr;

TEST(Task, TextFormOfANewTask) {
    auto task = Make<TAITask>(Ptr<IAISource>(), 0);
    // A zero date-time shows as 30.12.1899 00.00.00.
    EXPECT_EQ(task->GetXmlText(), "<Name></Name><Title></Title><Description></Description>"
                                  "<DateTimeStart>30.12.1899 00.00.00</DateTimeStart>"
                                  "<DateTimeEnd>30.12.1899 00.00.00</DateTimeEnd>");
}

TEST(Task, TextFormCopiesTextsUnescapedAndFormatsTheTimes) {
    auto task = Make<TAITask>(Ptr<IAISource>(), 0);
    task->Name = "T<1>&";
    task->Title = "Заголовок";
    task->DateTimeStart = kiv::EncodeDateTime(2007, 3, 5, 14, 7, 9, 0);
    // The 900 milliseconds are dropped, not rounded: the end shows as 23.59.58.
    task->DateTimeEnd = kiv::EncodeDateTime(2023, 12, 31, 23, 59, 58, 900);
    EXPECT_EQ(task->GetXmlText(), "<Name>T<1>&</Name><Title>Заголовок</Title>"
                                  "<Description></Description>"
                                  "<DateTimeStart>05.03.2007 14.07.09</DateTimeStart>"
                                  "<DateTimeEnd>31.12.2023 23.59.58</DateTimeEnd>");
}

TEST(Task, SavedAndReloadedTaskLosesItsTimes) {
    Ptr<IXMLDocument> document;
    auto node = NewRoot(document, "task");
    auto source = Make<TAITask>(Ptr<IAISource>(), 11);
    source->Name = "N";
    source->DateTimeStart = kiv::EncodeDateTime(2007, 3, 5, 14, 7, 9, 0);
    // One day after the start, so the two times differ when both are saved.
    source->DateTimeEnd = source->DateTimeStart + 1;
    ASSERT_TRUE(source->SaveToXml(node).get());
    EXPECT_FALSE(node->FindElement("DateTimeStart"));
    EXPECT_FALSE(node->FindElement("DateTimeEnd"));

    auto reloaded = Make<TAITask>(Ptr<IAISource>(), 0);
    reloaded->DateTimeStart = 3;
    reloaded->DateTimeEnd = 4;
    ASSERT_TRUE(reloaded->LoadFromXml(node).get());
    EXPECT_EQ(reloaded->ID, 11);
    EXPECT_EQ(reloaded->Name, "N");
    // Nothing in the file: the load keeps whatever times the task had.
    EXPECT_EQ(reloaded->DateTimeStart, 3);
    EXPECT_EQ(reloaded->DateTimeEnd, 4);
}

TEST(Task, LoadSetsOnlyTheTimesThatArePresentAndReadable) {
    const double start = kiv::EncodeDateTime(2007, 3, 5, 14, 7, 9, 0);
    Ptr<IXMLDocument> document;
    auto node = NewRoot(document, "task");
    // A plain frame is saved only to get DateTimeCreate written in the document's date-time form.
    auto holder = Make<TAIFreim>(Ptr<IAISource>(), 0);
    holder->DateTimeCreate = start;
    ASSERT_TRUE(holder->SaveToXml(node).get());
    // The start time in the document's own date-time form, borrowed from the frame.
    node->AddChild("DateTimeStart")->SetText(node->FindElement("DateTimeCreate")->Text());

    auto task = Make<TAITask>(Ptr<IAISource>(), 0);
    task->DateTimeEnd = 4;
    ASSERT_TRUE(task->LoadFromXml(node).get());
    EXPECT_DOUBLE_EQ(task->DateTimeStart, start);
    EXPECT_EQ(task->DateTimeEnd, 4);

    // An unreadable end time leaves 4 in place, and the load still answers true.
    node->AddChild("DateTimeEnd")->SetText("not a time");
    ASSERT_TRUE(task->LoadFromXml(node).get());
    EXPECT_EQ(task->DateTimeEnd, 4);
}

TEST(TaskListEntries, ClearEmptiesOnlyTheEntries) {
    // After Initialize, Clear must empty Items while ID, Type, Initialized and Ready are
    // unchanged.
    auto list = Make<TAIList>(Ptr<IAISource>(), 7);
    list->Type = 3;
    list->Items = {1, 2, 3};
    (void)list->Initialize();
    EXPECT_TRUE(list->Clear().get());
    EXPECT_TRUE(list->Items.empty());
    EXPECT_EQ(list->ID, 7);
    EXPECT_EQ(list->Type, 3);
    EXPECT_TRUE(list->Initialized);
    EXPECT_TRUE(list->Ready());
}

TEST(TaskList, OwnsAListFrameUntilDestroyContents) {
    // The constructor creates List with id 0 and no source. DestroyContents releases it, and the
    // local Ptr keeps the list alive so it can still be read after both calls.
    auto tasks = Make<TAITaskList>(Ptr<IAISource>(), 0);
    ASSERT_TRUE(tasks->List);
    EXPECT_EQ(tasks->List->ID, 0);
    EXPECT_FALSE(tasks->List->Source);
    kiv::Ptr<TAIList> list = tasks->List;
    tasks->DestroyContents().Check();
    EXPECT_FALSE(tasks->List);
    // A second call is harmless.
    tasks->DestroyContents().Check();
    EXPECT_EQ(list->ID, 0);
}
