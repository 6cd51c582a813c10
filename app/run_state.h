// The state one run of the program carries from screen to screen, in one struct: what it noted
// of the DOS screen before drawing, the palette a fade left, and the record it fills with its
// form file. Everything else a run keeps is local to RunApplyForm.
#pragma once

#include <cstdint>

#include "display_state.h"
#include "palette.h"
#include "record_file.h"
#include "record_layout.h"

struct RunState {
  // The DOS screen's cells and cursor (screen-absolute), noted by SaveScreen, put back by
  // RestoreScreen at the end.
  SavedScreenRecord dos_screen{};
  // The DOS cursor in the window's 1-based coordinates: where the exit credit is typed.
  uint8_t dos_col = 0, dos_row = 0;
  // The palette at start: the title and the closing picture fade in to it, the run ends on it.
  Palette dos_palette{};
  // The palette FadeToBlack, FadeToSolid or BlackOut left; the menu and the form fade in to it.
  Palette held_palette{};
  // The application record as filled so far, unscrambled until SaveFormRecord.
  ApplyRecordBytes record{};
  // "Apply.frm", prepared at the menu by CreateFormFile (an empty file made where none stands),
  // written and closed by SaveFormRecord.
  RecordFile form_file{};
};

// The run in progress; at program start as RunState{} makes it: nothing noted, an empty
// record and no form file (its descriptor -1).
extern RunState CurrentRun;
