#include "project/wendleinfo.h"

#include "frontend/run.h"

namespace wendle {

// The metadata package and the marked blocks are not generated yet.
void SaveWendleInfo(Run& run) {}

}  // namespace wendle
