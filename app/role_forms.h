// The six role forms as tables of questions: where each is asked, with which editor or list,
// and which field of the record its answer goes to. FillRoleForm runs a role's table; the reader
// of the forms uses the same tables to label and order the answers.
#pragma once

#include <cstdint>

#include "app/record.h"
#include "platform/pstring.h"

enum class QuestionKind : uint8_t { kText, kChoice };

struct ChoiceList {
  const PString* entries;
  int count;
};

extern const PString LanguageList[9];
extern const PString ArtList[5];
extern const PString TrackerList[4];
extern const PString BbsList[7];
extern const ChoiceList kLanguageChoices, kArtChoices, kTrackerChoices, kBbsChoices;

struct Question {
  QuestionKind kind;
  const char* label;      // the question as the form's picture shows it
  uint8_t column, row;    // where the editor or chooser starts, before the form's shift
  bool shift_column;      // add the role's FormShift to the column
  bool shift_row;         // ... and to the row
  uint8_t width;          // editor width, or the chooser's display width
  const char* initial;    // a text question's initial text
  const ChoiceList* list;  // a choice question's list
  uint8_t else_width;     // width of the editor that "Else", the list's last entry, opens
  Field field;            // where the answer is stored
};

// The questions every role is asked first; Age is not asked on the Distro Site form.
extern const Question kCommonQuestions[6];
constexpr int kAgeQuestion = 5;

struct RoleForm {
  const Question* questions;  // the role's own questions, the groups question last
  int count;
};

constexpr int kRoleCount = 6;
extern const PString RoleList[kRoleCount + 1];  // 1-based: RoleList[1] is "Coder"
constexpr int kDistroSiteRole = 6;
// Indexed by Role, 1 to 6.
extern const RoleForm kRoleForms[kRoleCount + 1];

// Common question i (0-based) as the role's form asks it, or nullptr when it is not asked: the
// Distro Site form asks no age, and the Coder's picture labels it "age:".
const Question* CommonQuestion(int role, int i);

// Asks every question of the role's form in order and stores each answer in ApplyRecord.
void FillRoleForm(int role, int shift);
