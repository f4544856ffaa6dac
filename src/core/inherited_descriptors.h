// Descriptors the agent inherited from whoever started it.
#pragma once

namespace vesk {

// Marks every inherited descriptor above standard error close-on-exec, so
// the commands the agent runs start with standard input, output and error
// only; every descriptor the agent opens itself is close-on-exec already.
// For start-up, before any other thread exists.
void closeInheritedOnExec();

}  // namespace vesk
