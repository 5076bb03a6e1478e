#pragma once
// The 24-LED level meter that the player's window and the recorder both draw: the same LEDs, sizes
// and colours everywhere, so an operator reads one meter the same way in every program.

#include <cairo.h>

namespace ov {

inline constexpr int kVuLedCount = 24;
inline constexpr double kVuLedWidth = 15;
inline constexpr double kVuLedPitch = 17;  // 15 wide, 2 apart
inline constexpr double kVuLedHeight = 8;

// How many LEDs `level` (0..1) lights: level × 24 rounded half away from zero, limited to 0..24
// (not-a-number lights none).
int vu_lit_count(double level);

// A level reading in dB on the meters' scale: nothing at -50 dB and below (and not-a-number), full at
// -3 dB and above.
double meter_from_db(double db);

// Draws one meter from the left edge of the area, vertically centred in `height`. The LEDs take
// 17 × 23 + 15 = 406 pixels whatever `width` is.
// thread: any (touches only `cr`).
void draw_vu_leds(cairo_t* cr, double level, double width, double height);

}  // namespace ov
