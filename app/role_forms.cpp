// The loop that asks a role's questions: text questions with the field editor, choice questions
// with the list chooser and, for "Else", the editor over the choice.
#include "role_forms.h"

#include <vector>

#include "choice_selector.h"
#include "console.h"
#include "field_editor.h"
#include "shading.h"

namespace {

void Ask(const Question& q, int shift) {
  uint8_t column = AnswerColumn(q, shift);
  uint8_t row = AnswerRow(q, shift);
  // The editors take no more letters than the answer's field of the record holds.
  const uint8_t capacity = FieldSpan(q.field).capacity;
  PString answer;
  if (q.kind == QuestionKind::kText) {
    answer = EditField(q.initial, column, row, q.width, capacity);
  } else {
    const std::vector<PString> entries(q.list->entries, q.list->entries + q.list->count);
    int index = ChooseFromList(entries.data(), q.list->count, q.width, column, row);
    answer = entries[index - 1];
    if (index == q.list->count) answer = EditField("Else", column, row, q.else_width, capacity);
  }
  StoreField(q.field, answer);
}

}  // namespace

void DrawWrittenLabels(int role, int shift) {
  for (const Question* q : AskedQuestions(role)) {
    if (q->label_column == 0) continue;
    MoveCursor(q->label_column, AnswerRow(*q, shift));
    ShadedText(q->label);
  }
}

void FillRoleForm(int role, int shift) {
  for (const Question* q : AskedQuestions(role)) Ask(*q, shift);
}
