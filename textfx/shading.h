// Texts written with a colour for each letter in three greys: ShadedText with bright ends, and
// ShineText, whose white highlight with a light grey trail runs across the text and back.
#pragma once

#include "pstring.h"

// Writes text at the cursor: both end letters white, their inner neighbours light grey, the
// rest dark grey (15, 7, 8 ... 8, 7, 15). Leaves the cursor after the text and foreground 8.
void ShadedText(PString text);

// Writes text at the cursor in dark grey and sweeps a highlight right and back across it,
// 15 ms after every letter drawn, with the hardware cursor hidden meanwhile. Leaves the text
// plain dark grey, the cursor after it, foreground 8 and the hardware cursor shown.
void ShineText(PString text);
