// The role forms' question tables and the loop that asks them: text questions with the field
// editor, choice questions with the list chooser and, for "Else", the editor over the choice.
#include "app/role_forms.h"

#include "widgets/choice_selector.h"
#include "widgets/field_editor.h"

const PString LanguageList[9] = {"Pascal", "Ppl", "C++", "Assembler", "Cobol", "Magic", "Basic", "Logo", "Else"};
const PString ArtList[5] = {"Ansi", "Ami-X", "Gif", "Ascii", "Else"};
const PString TrackerList[4] = {"S3m", "Mod", "Hsc", "Else"};
const PString BbsList[7] = {"PcBoard", "Remote Access", "WildCat", "Vision-X", "Host Mode", "Ami-X Express", "Else"};

const ChoiceList kLanguageChoices{LanguageList, 9};
const ChoiceList kArtChoices{ArtList, 5};
const ChoiceList kTrackerChoices{TrackerList, 4};
const ChoiceList kBbsChoices{BbsList, 7};

const PString RoleList[kRoleCount + 1] = {"", "Coder", "Artist", "Tracker", "Courier", "Supplier", "Distro Site"};

namespace {

constexpr QuestionKind T = QuestionKind::kText;
constexpr QuestionKind C = QuestionKind::kChoice;

constexpr const char* kGroupsLabel = "Are You In Any Groups? (What Groups?)";

// kind, label, column, row, shift column, shift row, width, initial, list, else width, field
constexpr Question kCoderQuestions[] = {
    {C, "In What Languagez Do You Program:", 37, 15, false, false, 9, "", &kLanguageChoices, 9, Field::kSpeciality},
    {T, kGroupsLabel, 41, 16, true, true, 30, "", nullptr, 0, Field::kGroups},
};
constexpr Question kArtistQuestions[] = {
    {C, "What Are You Special Of? ANSiS/aSCiiS/GiFs?", 49, 17, false, false, 10, "", &kArtChoices, 10, Field::kSpeciality},
    {T, kGroupsLabel, 41, 16, true, true, 30, "", nullptr, 0, Field::kGroups},
};
constexpr Question kTrackerQuestions[] = {
    {C, "What Works Are You Special Of? S3Ms/HSCs/MODs?:", 51, 15, false, false, 10, "", &kTrackerChoices, 10, Field::kSpeciality},
    {T, kGroupsLabel, 41, 16, true, true, 30, "", nullptr, 0, Field::kGroups},
};
constexpr Question kCourierQuestions[] = {
    {T, "Accessible Sourcez: (Where Do You Got Acounts?):", 52, 15, false, false, 25, "", nullptr, 0, Field::kSources},
    {T, kGroupsLabel, 41, 16, true, true, 30, "", nullptr, 0, Field::kGroups},
};
constexpr Question kSupplierQuestions[] = {
    {T, "Where Are Your Sources? (CD*RIPs/iNTERNeT/oTHERs)?", 54, 15, false, false, 23, "", nullptr, 0, Field::kSources},
    {T, "Are You In Any Groups? (What GroupZ?)", 41, 16, true, true, 30, "", nullptr, 0, Field::kGroups},
};
constexpr Question kDistroQuestions[] = {
    {T, "Openning Hourz:", 21, 16, false, false, 9, "", nullptr, 0, Field::kSpeciality},
    {T, "Board Name:", 17, 17, false, false, 20, "", nullptr, 0, Field::kBoardName},
    {T, "Board's Number(s):", 24, 18, false, false, 14, "", nullptr, 0, Field::kBoardNumbers},
    {T, "HD Size:", 14, 19, false, false, 6, "", nullptr, 0, Field::kHdSize},
    {T, "Modems Speeds:", 20, 20, false, false, 6, "", nullptr, 0, Field::kModemSpeeds},
    {T, "Dayz Warez: o-", 19, 21, false, false, 2, "", nullptr, 0, Field::kWarezDays},
    {C, "Program Used:", 44, 21, false, false, 13, "", &kBbsChoices, 10, Field::kBoardProgram},
    // The groups question stands on row 22 of this form, whatever its shift.
    {T, "Are You In Any Groupz? (What Groupz?)", 41, 22, true, false, 30, "", nullptr, 0, Field::kGroups},
};

template <int N>
constexpr RoleForm Form(const Question (&questions)[N]) {
  return {questions, N};
}

}  // namespace

const Question kCommonQuestions[6] = {
    {T, "First Name:", 15, 9, true, true, 26, "", nullptr, 0, Field::kFirstName},
    {T, "Voice Number:", 17, 10, true, true, 14, "", nullptr, 0, Field::kVoiceNumber},
    {T, "Handle:", 11, 11, true, true, 23, "", nullptr, 0, Field::kHandle},
    {T, "City:", 9, 12, true, true, 20, "", nullptr, 0, Field::kCity},
    {T, "Country:", 12, 13, true, true, 20, "Israel", nullptr, 0, Field::kCountry},
    {T, "Age:", 8, 14, true, true, 2, "", nullptr, 0, Field::kAge},
};

const RoleForm kRoleForms[kRoleCount + 1] = {
    {nullptr, 0},           Form(kCoderQuestions),    Form(kArtistQuestions), Form(kTrackerQuestions),
    Form(kCourierQuestions), Form(kSupplierQuestions), Form(kDistroQuestions),
};

namespace {
constexpr int kCoderRole = 1;
constexpr Question kCoderAgeQuestion = {T, "age:", 8, 14, true, true, 2, "", nullptr, 0, Field::kAge};
}  // namespace

const Question* CommonQuestion(int role, int i) {
  if (i == kAgeQuestion && role == kDistroSiteRole) return nullptr;
  if (i == kAgeQuestion && role == kCoderRole) return &kCoderAgeQuestion;
  return &kCommonQuestions[i];
}

namespace {

void Ask(const Question& q, int shift) {
  uint8_t column = static_cast<uint8_t>(q.column + (q.shift_column ? shift : 0));
  uint8_t row = static_cast<uint8_t>(q.row + (q.shift_row ? shift : 0));
  PString answer;
  if (q.kind == QuestionKind::kText) {
    answer = EditField(q.initial, column, row, q.width);
  } else {
    int index = ChooseFromList(q.list->entries, q.list->count, q.width, column, row);
    answer = q.list->entries[index - 1];
    if (index == q.list->count) answer = EditField("Else", column, row, q.else_width);
  }
  StoreField(q.field, answer);
}

}  // namespace

void FillRoleForm(int role, int shift) {
  for (int i = 0; i < 6; ++i)
    if (const Question* q = CommonQuestion(role, i)) Ask(*q, shift);
  const RoleForm& form = kRoleForms[role];
  for (int i = 0; i < form.count; ++i) Ask(form.questions[i], shift);
}
