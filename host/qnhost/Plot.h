// An SVG plot of a session: the values a module wrote over the scenario's
// steps, and its sample inputs and outputs over the samples run.
#pragma once

#include <string>
#include <vector>

#include "Session.h"

namespace qnhost {

// The GUI values over the steps (when the module wrote any); below them the
// sample inputs fed and the outputs (when samples ran), one lane each, with
// a marked line where each event, status or value the script sent took
// effect. A panel with nothing to show is left out.
std::string plotSvg(const PlotData& data, const std::vector<PinInfo>& pins, const std::string& title);

}  // namespace qnhost
