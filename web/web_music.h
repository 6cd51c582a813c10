// The music driver of the browser edition: the song engine rendered on the program's thread and
// handed to the page's audio worklet a little ahead of the wall clock. The page has no audio
// thread of its own for the engine, so the frontend feeds it whenever the program waits.
#pragma once

#include <cstdint>

// Renders what the audio output needs next and hands it to the page. Gives the microseconds
// until it should be called again, or -1 when no song plays.
int64_t FeedMusic();
