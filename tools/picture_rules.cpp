// The label and blank-area tables of the nine pictures. The form fields are kept as the forms
// ask them (column, row, width), with the common ones shifted by the form's shift of 0 or 2,
// so the blank areas follow from the same numbers the form uses.
#include "tools/picture_rules.h"

#include <iterator>

const char* const kPictureStems[kPictureCount] = {
    "title", "menu", "closing", "artist", "distro", "supplier", "tracker", "courier", "coder",
};

namespace {

struct FieldCell {
  int column;
  int row;
  int width;
  const char* what;
};

// Common answer fields at shift 0; Distro Site asks no age.
constexpr FieldCell kCommonFields[] = {
    {15, 9, 26, "First Name field"}, {17, 10, 14, "Voice Number field"},
    {11, 11, 23, "Handle field"},    {9, 12, 20, "City field"},
    {12, 13, 20, "Country field"},   {8, 14, 2, "Age field"},
};
constexpr int kAgeField = 5;

// The groups field at shift 0; Distro Site has it on row 22.
constexpr FieldCell kGroupsField = {41, 16, 30, "Groups field"};

// Each role's own fields, at fixed places. A choice field is as wide as the wider of its
// display and the editor opened over it for "Else".
struct RoleFields {
  PictureId id;
  int shift;
  std::vector<FieldCell> fields;
};

const std::vector<RoleFields>& RoleFieldTable() {
  static const std::vector<RoleFields> table = {
      {PictureId::CoderImage, 0, {{37, 15, 9, "Language choice"}}},
      {PictureId::ArtistImage, 2, {{49, 17, 10, "Art format choice"}}},
      {PictureId::TrackerImage, 0, {{51, 15, 10, "Tracker format choice"}}},
      {PictureId::CourierImage, 0, {{52, 15, 25, "Sources field"}}},
      {PictureId::SupplierImage, 0, {{54, 15, 23, "Sources field"}}},
      {PictureId::DistroImage, 2,
       {{21, 16, 9, "Opening Hours field"},
        {17, 17, 20, "Board Name field"},
        {24, 18, 14, "Board Numbers field"},
        {14, 19, 6, "HD Size field"},
        {20, 20, 6, "Modem Speeds field"},
        {19, 21, 2, "Warez Days field"},
        {30, 21, 13, "the \"Program Used:\" label the program writes"},
        {44, 21, 13, "Board Program choice"}}},
  };
  return table;
}

// Labels shared by the four forms at shift 0 (rows 9 to 13) and the two at shift 2.
constexpr const char* kCommonLabels[] = {"First Name:", "Voice Number:", "Handle:", "City:",
                                         "Country:"};

struct RoleLabels {
  PictureId id;
  int first_row;  // row of "First Name:"
  int column;
  std::vector<const char*> after_common;  // labels on the rows after "Country:"
};

const std::vector<RoleLabels>& RoleLabelTable() {
  static const std::vector<RoleLabels> table = {
      {PictureId::CoderImage, 9, 3,
       {"age:", "In What Languagez Do You Program:", "Are You In Any Groups? (What Groups?)"}},
      {PictureId::TrackerImage, 9, 3,
       {"Age:", "What Works Are You Special Of? S3Ms/HSCs/MODs?:",
        "Are You In Any Groups? (What Groups?)"}},
      {PictureId::CourierImage, 9, 3,
       {"Age:", "Accessible Sourcez: (Where Do You Got Acounts?):",
        "Are You In Any Groups? (What Groups?)"}},
      {PictureId::SupplierImage, 9, 3,
       {"Age:", "Where Are Your Sources? (CD*RIPs/iNTERNeT/oTHERs)?",
        "Are You In Any Groups? (What GroupZ?)"}},
      {PictureId::ArtistImage, 11, 5,
       {"Age:", "What Are You Special Of? ANSiS/aSCiiS/GiFs?",
        "Are You In Any Groups? (What Groups?)"}},
      {PictureId::DistroImage, 11, 5,
       {"Openning Hourz:", "Board Name:", "Board's Number(s):", "HD Size:", "Modems Speeds:",
        "Dayz Warez: o-", "Are You In Any Groupz? (What Groupz?)"}},
  };
  return table;
}

void AddField(std::vector<BlankArea>* areas, const FieldCell& f, int shift_col, int shift_row) {
  const int column = f.column + shift_col;
  areas->push_back({f.row + shift_row, column, column + f.width - 1, f.what});
}

}  // namespace

std::vector<PictureLabel> LabelsOf(PictureId id) {
  std::vector<PictureLabel> labels;
  for (const RoleLabels& role : RoleLabelTable()) {
    if (role.id != id) continue;
    int row = role.first_row;
    for (const char* text : kCommonLabels) labels.push_back({row++, role.column, text});
    for (const char* text : role.after_common) labels.push_back({row++, role.column, text});
  }
  return labels;
}

std::vector<BlankArea> BlankAreasOf(PictureId id) {
  std::vector<BlankArea> areas;
  if (id == PictureId::MenuImage) {
    areas.push_back({13, 12, 31, "the menu prompt"});
    for (int row = 15; row <= 20; ++row) areas.push_back({row, 30, 40, "a role name"});
    return areas;
  }
  for (const RoleFields& role : RoleFieldTable()) {
    if (role.id != id) continue;
    for (int i = 0; i < static_cast<int>(std::size(kCommonFields)); ++i) {
      if (i == kAgeField && id == PictureId::DistroImage) continue;
      AddField(&areas, kCommonFields[i], role.shift, role.shift);
    }
    for (const FieldCell& f : role.fields) AddField(&areas, f, 0, 0);
    if (id == PictureId::DistroImage) {
      AddField(&areas, kGroupsField, role.shift, 22 - kGroupsField.row);
    } else {
      AddField(&areas, kGroupsField, role.shift, role.shift);
    }
  }
  return areas;
}

bool PictureByStem(const std::string& stem, PictureId* id) {
  for (size_t i = 0; i < kPictureCount; ++i) {
    if (stem == kPictureStems[i]) {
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
