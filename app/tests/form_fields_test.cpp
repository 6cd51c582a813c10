// The answer fields against the form pictures: every field of every role, drawn as wide as the
// program ever draws it (the editor's dots, the chooser's padded entry, the "Else" editor over
// the chooser), lands right of its label, inside the box, and never on a label letter or a
// line of the box's frame. The positions come from the program's own question tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "images.h"
#include "role_forms.h"

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

// The role's picture as ShowImage leaves the screen: the picture, then black cells.
struct Screen {
  uint8_t cells[kColumns * kRows * 2];
  uint8_t Char(int col, int row) const { return cells[((row - 1) * kColumns + (col - 1)) * 2]; }
  uint8_t Attr(int col, int row) const { return cells[((row - 1) * kColumns + (col - 1)) * 2 + 1]; }
};

Screen ScreenOf(int role) {
  Screen s{};
  const ScreenImage image = RoleImage(role);
  std::memcpy(s.cells, image.bytes, image.size);
  return s;
}

// Code page 437's single and double line-drawing characters, the frame's alphabet.
bool IsBoxDrawing(uint8_t ch) { return ch >= 179 && ch <= 218; }

struct Span {
  int row, first, last;  // columns first..last on row
  std::string what;
};

struct Placed {
  const Question* q;
  int column, row, width;
};

// Every question the role asks, where the program puts it and the widest it draws there.
std::vector<Placed> FieldsOf(int role) {
  const int s = FormShiftOf(role);
  std::vector<Placed> out;
  for (const Question* q : AskedQuestions(role)) {
    int width = q->width;
    if (q->kind == QuestionKind::kChoice) width = std::max<int>(width, q->else_width);
    out.push_back({q, q->column + (q->shift_column ? s : 0), q->row + (q->shift_row ? s : 0), width});
  }
  return out;
}

// Where the label text stands on the row, searched left of the field; first < 0 when absent.
Span FindLabel(const Screen& screen, int row, int before_column, const std::string& label) {
  const int n = static_cast<int>(label.size());
  for (int col = 1; col + n - 1 < before_column && col + n - 1 <= kColumns; ++col) {
    bool match = true;
    for (int i = 0; i < n && match; ++i)
      match = screen.Char(col + i, row) == static_cast<uint8_t>(label[i]);
    if (match) return {row, col, col + n - 1, label};
  }
  return {row, -1, -1, label};
}

class FormFields : public ::testing::TestWithParam<int> {};

TEST_P(FormFields, EachFieldStandsRightOfItsLabelInsideTheBox) {
  const int role = GetParam();
  const Screen screen = ScreenOf(role);
  for (const Placed& f : FieldsOf(role)) {
    SCOPED_TRACE(std::string(RoleList[role]) + ": " + f.q->label);
    ASSERT_LE(f.column + f.width - 1, kColumns);
    if (role == kDistroSiteRole && std::string(f.q->label) == "Program Used:") {
      // This label is not in the picture: the program writes it at columns 30 to 42 of row 21.
      EXPECT_LT(42, f.column);
      EXPECT_EQ(21, f.row);
    } else {
      const Span label = FindLabel(screen, f.row, f.column, f.q->label);
      ASSERT_GE(label.first, 1) << "label not found left of the field on row " << f.row;
      EXPECT_LT(label.last, f.column);
    }
    // The box's frame stands on both sides of the field on its row.
    int left = 0, right = 0;
    for (int col = 1; col < f.column; ++col)
      if (IsBoxDrawing(screen.Char(col, f.row))) left = col;
    for (int col = kColumns; col >= f.column + f.width; --col)
      if (IsBoxDrawing(screen.Char(col, f.row))) right = col;
    EXPECT_NE(0, left) << "no frame left of the field on row " << f.row;
    EXPECT_NE(0, right) << "no frame right of the field on row " << f.row << " (the field ends at "
                        << f.column + f.width - 1 << ")";
  }
}

TEST_P(FormFields, NoFieldCoversALabelLetterOrTheFrame) {
  const int role = GetParam();
  const Screen screen = ScreenOf(role);
  const std::vector<Placed> fields = FieldsOf(role);

  // The cells a field must never cover: every label letter, the picture's own and the one the
  // program writes on the Distro Site form, and every line of the frame.
  std::vector<Span> kept;
  for (const Placed& f : fields) {
    const Span label = FindLabel(screen, f.row, f.column, f.q->label);
    if (label.first >= 1) kept.push_back(label);
  }
  if (role == kDistroSiteRole) kept.push_back({21, 30, 42, "Program Used:"});

  for (const Placed& f : fields) {
    for (int col = f.column; col < f.column + f.width; ++col) {
      SCOPED_TRACE(std::string(RoleList[role]) + ": field of \"" + f.q->label + "\" at row " +
                   std::to_string(f.row) + ", column " + std::to_string(col));
      EXPECT_FALSE(IsBoxDrawing(screen.Char(col, f.row)));
      for (const Span& label : kept)
        EXPECT_FALSE(label.row == f.row && col >= label.first && col <= label.last)
            << "covers the label \"" << label.what << "\"";
      // Drawn over, the cell would lose whatever the picture holds there: it must hold nothing.
      EXPECT_TRUE((screen.Char(col, f.row) == ' ' || screen.Char(col, f.row) == 0) &&
                  screen.Attr(col, f.row) == 0);
    }
  }
}

// Two fields on one row never cover each other's cells: the chooser, its "Else" editor and
// the program's own label keep apart on the Distro Site form's row 21.
TEST_P(FormFields, FieldsOnARowKeepApart) {
  const int role = GetParam();
  const std::vector<Placed> fields = FieldsOf(role);
  for (size_t i = 0; i < fields.size(); ++i)
    for (size_t j = i + 1; j < fields.size(); ++j) {
      const Placed& a = fields[i];
      const Placed& b = fields[j];
      if (a.row != b.row) continue;
      EXPECT_TRUE(a.column + a.width <= b.column || b.column + b.width <= a.column)
          << a.q->label << " and " << b.q->label << " on row " << a.row;
    }
}

INSTANTIATE_TEST_SUITE_P(PictureRoles, FormFields, ::testing::Range(1, kRoleCount + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = std::string(RoleList[info.param]);
                           name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                           return name;
                         });

}  // namespace
