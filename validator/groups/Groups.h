// One group of checks a file; each file declares its checks and defines its
// group here.
#pragma once

#include "Registry.h"

namespace qnval {

const Group& exportsGroup();
const Group& recordsGroup();
const Group& pinsGroup();
const Group& audioGroup();
const Group& samplesGroup();
const Group& guiGroup();
const Group& lifecycleGroup();
const Group& fuzzGroup();
const Group& isolationGroup();
const Group& loadingGroup();
const Group& importsGroup();

}  // namespace qnval
