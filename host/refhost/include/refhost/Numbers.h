// The constants the tools compute signals and measurements with (C++17 has
// no std::numbers).
#pragma once

namespace refhost {

constexpr double kPi = 3.14159265358979323846;

}  // namespace refhost
