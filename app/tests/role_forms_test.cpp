// The loop that asks a role's questions, on the headless machine: what each field shows when
// it is answered against what the record then holds.
#include "role_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "pc_codes.h"
#include "record.h"
#include "test_machine.h"

namespace {

// The answer a field shows: its letters up to the first dot; `dots` tells whether every cell
// after them, to the field's width, is a dot.
std::string ShownAnswer(int column, int row, int width, bool* dots) {
  const int cells = std::min(width, kScreenCols - column);
  std::string shown = TestMachine::Text(column, row, cells);
  const size_t end = std::min(shown.find(static_cast<char>(kDot)), shown.size());
  *dots = shown.find_first_not_of(static_cast<char>(kDot), end) == std::string::npos;
  return shown.substr(0, end);
}

// Every field of every form, the editors over a list's "Else" too, typed far past what it can
// hold: the record keeps exactly the letters the field shows, and the field keeps its dots.
TEST(FillRoleForm, EveryFieldStoresWhatItShowsWhenTypedPastItsEnd) {
  const std::string typed = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::printf("%-12s %-22s %5s %8s %5s\n", "role", "field", "width", "capacity", "shown");
  for (int role = 1; role <= kRoleCount; ++role) {
    SCOPED_TRACE(RoleList[role]);
    TestMachine m;
    ResetApplyRecord();
    const int shift = FormShiftOf(role);
    const std::vector<const Question*> asked = AskedQuestions(role);

    // The keys, each with the question whose answer it ends (the Enter after the typing).
    struct Step {
      Keystroke key;
      const Question* ends;
    };
    std::deque<Step> steps;
    for (const Question* q : asked) {
      if (q->kind == QuestionKind::kChoice) {
        for (int i = 1; i < q->list->count; ++i) steps.push_back({{0, kScanDown}, nullptr});
        steps.push_back({{kKeyEnter, 0}, nullptr});  // "Else", and its editor
      }
      for (char c : typed) steps.push_back({{static_cast<uint8_t>(c), 0}, nullptr});
      steps.push_back({{kKeyEnter, 0}, q});
    }

    struct Shown {
      std::string text;
      bool dots;
      int width;
    };
    std::map<const Question*, Shown> shown;
    KeyByKey feed;
    feed.next = [&]() -> Keystroke {
      if (steps.empty()) throw ScriptExhausted{};
      const Step s = steps.front();
      steps.pop_front();
      if (const Question* q = s.ends) {  // the field as it stands when Enter takes it
        const int width = q->kind == QuestionKind::kText ? q->width : q->else_width;
        Shown& it = shown[q];
        it.width = width;
        it.text = ShownAnswer(AnswerColumn(*q, shift), AnswerRow(*q, shift), width, &it.dots);
      }
      return s.key;
    };
    StartHost(&feed, ClockKind::kVirtual);
    ASSERT_EQ(RunUntilExit([&] { FillRoleForm(role, shift); }), -1);
    EXPECT_TRUE(steps.empty()) << "every key was asked for";

    for (const Question* q : asked) {
      SCOPED_TRACE(q->what);
      const Shown& s = shown[q];
      const RecordSpan& span = FieldSpan(q->field);
      std::printf("%-12s %-22s %5d %8d %5zu\n", RoleList[role], q->what, s.width, span.capacity, s.text.size());
      EXPECT_EQ(FieldText(CurrentRun.record, q->field).Str(), s.text) << "the record holds what the field shows";
      EXPECT_TRUE(s.dots) << "the field's cells after the answer are dots: " << s.text;
      // Typed past its end, a field is full: as far as its cells, or as far as its record field.
      EXPECT_EQ(s.text.size(), std::min<size_t>(std::min(s.width, kScreenCols - AnswerColumn(*q, shift)),
                                                span.capacity));
      const std::string first = q->kind == QuestionKind::kText ? q->initial : "Else";
      EXPECT_EQ(s.text.substr(0, first.size()), first) << "typed after the first text";
    }
  }
  ResetApplyRecord();
}

}  // namespace
