// The six roles and the questions of their forms: where each is asked, with which editor or
// list, which field of the record its answer goes to, and the label the form shows for it. The
// filler asks AskedQuestions(role) in order; the reader labels and orders the answers by it, and
// the picture rules check the form pictures against it. A new question is one row here.
#pragma once

#include <cstdint>
#include <vector>

#include "record_layout.h"

enum class QuestionKind : uint8_t { kText, kChoice };

struct ChoiceList {
  const char* const* entries;
  int count;  // the last entry is "Else", which opens an editor over the choice
};

struct Question {
  QuestionKind kind;
  const char* label;      // the question as the form shows it, left of its answer
  uint8_t column, row;    // where the editor or chooser starts, before the form's shift
  bool shift_column;      // add the role's FormShiftOf to the column
  bool shift_row;         // ... and to the row
  uint8_t width;          // editor width, or the chooser's display width
  const char* initial;    // a text question's initial text
  const ChoiceList* list;  // a choice question's list
  uint8_t else_width;     // width of the editor that "Else", the list's last entry, opens
  Field field;            // where the answer is stored
  uint8_t label_column;   // where the program writes the label itself (0: the picture shows it)
  const char* what;       // the answer's place as messages name it: "First Name field"
};

constexpr int kRoleCount = 6;
// 1-based, as the menu counts: RoleList[1] is "Coder".
extern const char* const RoleList[kRoleCount + 1];
constexpr int kDistroSiteRole = 6;

// How far the role's picture stands right and down of the others: 2 for the Artist and the
// Distro Site, 0 for the rest. Questions marked shift_column or shift_row move with it.
int FormShiftOf(int role);

// Where a question's answer stands on the role's form: the table's place plus the form's shift.
uint8_t AnswerColumn(const Question& q, int shift);
uint8_t AnswerRow(const Question& q, int shift);
// The widest the answer is drawn: a choice's display or the "Else" editor over it.
int AnswerWidth(const Question& q);

// The role's questions in the order its form asks them: the common questions the role is asked
// (the Distro Site form asks no age, the Coder's labels it "age:"), then the role's own, the
// groups question last.
std::vector<const Question*> AskedQuestions(int role);
