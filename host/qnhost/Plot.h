// An SVG plot of the values a module wrote, over a scenario's steps.
#pragma once

#include <string>
#include <vector>

#include "Session.h"

namespace qnhost {

// The GUI values over the scenario's steps; below them, when there are any,
// the sample outputs over the session's samples.
std::string plotSvg(const std::vector<Sample>& samples, int steps, const std::vector<Waveform>& waveforms,
                    const std::vector<PinInfo>& pins, const std::string& title);

}  // namespace qnhost
