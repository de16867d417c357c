// What TV_FloatIncrement tells the host about itself: declared once, for its
// exports and for the benchmarks' floor library, which describes itself
// as the module does.
#pragma once

#include <cstdint>

namespace floatinc {

inline constexpr char kName[] = "TV_FloatIncrement";
inline constexpr char kVersion[] = "1.0";
// The identifier, formatted afresh on every description from the name and
// the version.
inline constexpr char kIdFormat[] = "velmora %s %s+";
inline constexpr char kAbout[] =
    "TV_FloatIncrement module v1.0\n"
    "Incr and Decr step the value by one between Min and Max, on their return to false.\n"
    "With Wrap on, a step past one limit continues from the other end.\n"
    "Reset sets the value to Min; a new Min or Max pulls the value inside.\n"
    "Both Value Out pins carry every new value.";
// The description's second flag word (the first is the host's: this module
// leaves it alone); what it means is the host's.
inline constexpr int32_t kFlags2 = 256;

}  // namespace floatinc
