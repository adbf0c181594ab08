// The generated metadata package and the marked blocks of a project's files.
#pragma once

namespace wendle {

struct Run;

/// Refreshes the generated files of the loaded project.
void SaveWendleInfo(Run& run);

}  // namespace wendle
