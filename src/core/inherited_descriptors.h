// Descriptors the agent inherited from whoever started it.
#pragma once

namespace vesk {

// Marks every inherited descriptor above standard error close-on-exec, so
// the commands the agent runs start with standard input, output and error
// only; every descriptor the agent opens itself is close-on-exec already.
// For start-up, before any other thread exists.
void closeInheritedOnExec();

// Opens standard input, output and error on the null device where one of
// them is closed, so that no socket the agent opens later takes their
// number: a client would receive console lines, or another client's
// request heads. Where the null device cannot be opened, the number is held
// by a descriptor that cannot be read or written. The very first thing at
// start, before anything opens a descriptor.
void openStandardDescriptors();

}  // namespace vesk
