// The fixed facts every picture source must keep: which file holds which picture, the label
// texts of the form pictures at their rows and columns, and the cells the program writes into
// itself, which the picture leaves blank.
#pragma once

#include <string>
#include <vector>

#include "assets.h"

// The cell every blank area holds: a space on attribute 0 (black on black).
constexpr unsigned char kBlankChar = 0x20;
constexpr unsigned char kBlankAttribute = 0x00;

// A text the picture holds at a row and column (1-based), in code page 437 (all plain ASCII).
struct PictureLabel {
  int row;
  int column;
  std::string text;
};

// Columns first..last of one row that the picture leaves blank because the program writes
// there: an answer field, a label the program draws, the menu's prompt and names.
struct BlankArea {
  int row;
  int first_column;
  int last_column;
  std::string what;
};

std::vector<PictureLabel> LabelsOf(PictureId id);
std::vector<BlankArea> BlankAreasOf(PictureId id);

// The picture whose source file stem or catalogue name is `name`; false when there is none.
bool PictureByStem(const std::string& stem, PictureId* id);
bool PictureByName(const std::string& name, PictureId* id);
