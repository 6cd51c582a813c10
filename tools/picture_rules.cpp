// The labels and blank areas of the nine pictures. Those of the form pictures come from the
// form's own question tables: each label on its question's row, each answer's cells blank.
#include "picture_rules.h"

#include "questions.h"

namespace {

// The form pictures' labels stand in one column, 3 cells right of the form's shift.
constexpr int kLabelColumn = 3;

// The role whose form picture `id` is; 0 for the pictures that are no form.
int RoleOfPicture(PictureId id) {
  for (int role = 1; role <= kRoleCount; ++role)
    if (RolePicture(role) == id) return role;
  return 0;
}

}  // namespace

std::vector<PictureLabel> LabelsOf(PictureId id) {
  std::vector<PictureLabel> labels;
  const int role = RoleOfPicture(id);
  if (role == 0) return labels;
  const int shift = FormShiftOf(role);
  for (const Question* q : AskedQuestions(role))
    if (q->label_column == 0) labels.push_back({AnswerRow(*q, shift), kLabelColumn + shift, q->label});
  return labels;
}

std::vector<BlankArea> BlankAreasOf(PictureId id) {
  std::vector<BlankArea> areas;
  if (id == PictureId::MenuImage) {
    areas.push_back({13, 12, 31, "the menu prompt"});
    for (int row = 15; row <= 20; ++row) areas.push_back({row, 30, 40, "a role name"});
    return areas;
  }
  const int role = RoleOfPicture(id);
  if (role == 0) return areas;
  const int shift = FormShiftOf(role);
  for (const Question* q : AskedQuestions(role)) {
    const int row = AnswerRow(*q, shift);
    if (q->label_column != 0) {
      const std::string label = q->label;
      areas.push_back({row, q->label_column, q->label_column + static_cast<int>(label.size()) - 1,
                       "the \"" + label + "\" label the program writes"});
    }
    const int column = AnswerColumn(*q, shift);
    areas.push_back({row, column, column + AnswerWidth(*q) - 1, q->what});
  }
  return areas;
}

bool PictureByStem(const std::string& stem, PictureId* id) {
  for (size_t i = 0; i < kPictureCount; ++i) {
    if (stem == kPictures[i].stem) {
      *id = static_cast<PictureId>(i);
      return true;
    }
  }
  return false;
}

bool PictureByName(const std::string& name, PictureId* id) {
  for (size_t i = 0; i < kPictureCount; ++i) {
    if (name == kPictures[i].name) {
      *id = static_cast<PictureId>(i);
      return true;
    }
  }
  return false;
}
