/*
 * Checks TKvMethodList, a list of bound methods. Add answers the new index, and entries compare
 * equal only when both object and method match. Remove answers the removed index or -1. CallAll
 * calls entries in order and copes with entries removed during the pass. TRecorder appends one
 * letter per call, so Log shows the order of calls.
 */
#include "editor/KvClasses.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct TRecorder {
    std::string Log;
    TKvMethodList* List = nullptr;
    void A() { Log += 'a'; }
    void B() { Log += 'b'; }
    // Removes the entry before it while the list is being called.
    void RemoveA() {
        Log += 'x';
        List->Remove(MakeMethod<&TRecorder::A>(this));
    }
    // Removes itself and the entry after it while the list is being called.
    void RemoveOthers() {
        Log += 'r';
        List->Remove(MakeMethod<&TRecorder::B>(this));
        List->Remove(MakeMethod<&TRecorder::RemoveOthers>(this));
    }
};

TEST(MethodList, AddAnswersIndexAndBoundMethodsCompareByObjectAndCode) {
    TRecorder r1, r2;
    TKvMethodList list;
    EXPECT_EQ(list.Add(MakeMethod<&TRecorder::A>(&r1)), 0);
    EXPECT_EQ(list.Add(MakeMethod<&TRecorder::B>(&r1)), 1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0), MakeMethod<&TRecorder::A>(&r1));
    EXPECT_NE(list.Get(0), MakeMethod<&TRecorder::A>(&r2));
    EXPECT_NE(list.Get(0), MakeMethod<&TRecorder::B>(&r1));
    EXPECT_EQ(list.Remove(MakeMethod<&TRecorder::A>(&r2)), -1);
    EXPECT_EQ(list.Count(), 2);
}

// Of the two A entries, Remove takes the one at index 2, so a call pass logs A then B.
TEST(MethodList, RemoveTakesTheLaterOfTwoEqualEntries) {
    TRecorder r;
    TKvMethodList list;
    list.Add(MakeMethod<&TRecorder::A>(&r));
    list.Add(MakeMethod<&TRecorder::B>(&r));
    list.Add(MakeMethod<&TRecorder::A>(&r));
    EXPECT_EQ(list.Remove(MakeMethod<&TRecorder::A>(&r)), 2);
    list.CallAll();
    EXPECT_EQ(r.Log, "ab");
}

// A logs 'a'. RemoveOthers logs 'r' and removes B and itself, so B is never called and only A is
// left.
TEST(MethodList, CallAllSurvivesEntriesRemovedDuringThePass) {
    TKvMethodList list;
    TRecorder r;
    r.List = &list;
    list.Add(MakeMethod<&TRecorder::A>(&r));
    list.Add(MakeMethod<&TRecorder::RemoveOthers>(&r));
    list.Add(MakeMethod<&TRecorder::B>(&r));
    list.CallAll();
    EXPECT_EQ(r.Log, "ar");
    EXPECT_EQ(list.Count(), 1);
}

// RemoveA removes A at index 0 during the pass, yet B is still called. The next pass, without A,
// logs "xb".
TEST(MethodList, RemovingAnEarlierEntryDuringThePassSkipsNoLaterOne) {
    TKvMethodList list;
    TRecorder r;
    r.List = &list;
    list.Add(MakeMethod<&TRecorder::A>(&r));
    list.Add(MakeMethod<&TRecorder::RemoveA>(&r));
    list.Add(MakeMethod<&TRecorder::B>(&r));
    list.CallAll();
    EXPECT_EQ(r.Log, "axb");
    list.CallAll();
    EXPECT_EQ(r.Log, "axbxb");
}

} // namespace
