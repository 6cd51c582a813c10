// Filling in a role's form: each of its questions asked in order, with the field editor or the
// list chooser, and each answer stored in CurrentRun.record. The questions are form/questions.h's.
#pragma once

#include "questions.h"
#include "record.h"

// Writes the labels the role's picture leaves to the program, shaded, at the form's shift.
void DrawWrittenLabels(int role, int shift);
// Asks every question of the role's form in order and stores each answer in CurrentRun.record.
void FillRoleForm(int role, int shift);
