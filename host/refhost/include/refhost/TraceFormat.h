// Readable and machine forms of a host's trace, with pin names resolved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refhost/Host.h"
#include "refhost/Text.h"

namespace refhost {

// A value of a pin as text: a float pin's 32 bits as the shortest decimal
// that reads back to the same float (always with a point: "4.0"), any other
// pin's as a signed integer.
std::string formatPinValue(const std::vector<PinInfo>& pins, int32_t pin, uint32_t bits);
std::string formatFloat(float value);
// A pin's data type as the tools name it: "bool", "float", "samples", ...
const char* pinTypeName(int32_t datatype);

// One call as a line without its indentation, e.g.
//   gui   7 pin 0 "Incr" = 0
//   host 15 pin 6 "Value Out" <- 4.0
std::string describeCall(const Call& call, const std::vector<PinInfo>& pins);

// An audio-side pin for a report: "pin 1 "Out"" (its name when it has one).
std::string audioPinName(const Host& host, int32_t pin);
// A write outside its block: "pin 1 "Out" written at sample 1024 of a
// block of 1024 (clock 0)".
std::string describeStrayWrite(const Host& host, const StrayWrite& w);

// One call as a JSON object on one line; `line` is the script line, or 0.
std::string callToJson(const Call& call, const std::vector<PinInfo>& pins, int line);

}  // namespace refhost
