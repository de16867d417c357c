// An SVG plot of the values a module wrote, over a scenario's steps.
#pragma once

#include <string>
#include <vector>

#include "Session.h"

namespace qnhost {

std::string plotSvg(const std::vector<Sample>& samples, int steps,
                    const std::vector<PinInfo>& pins, const std::string& title);

}  // namespace qnhost
