// What kb_dblClkReset tells the host about itself: declared once, for its
// exports and for the benchmarks' floor library, which describes itself
// as the module does.
#pragma once

#include <cstdint>

namespace dblclk {

// Both name and identifier: one string, one address.
inline constexpr char kName[] = "kb_dblClkReset";
inline constexpr char kAbout[] =
    "double clicking attached bitmap causes reset\n"
    "CTRL + double click = randomize\n"
    "and single bool to input pins for reset and randomize do the same too";
// The description's two flag words, as the host has always been given
// them; what they mean is the host's.
inline constexpr int32_t kFlags1 = 512;
inline constexpr int32_t kFlags2 = 256;

}  // namespace dblclk
