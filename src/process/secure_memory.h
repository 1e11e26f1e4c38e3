// Memory that may have held a secret is zeroed before it is given back.
#pragma once

#include <cstddef>
#include <string>

// free() that first zeroes the whole block (malloc_usable_size), so no
// freed heap block keeps what it held. nullptr is allowed.
void wipingFree(void* block);

// realloc() that never leaves a copy behind: a block that must grow is
// copied into a new one and the old one is wiped and freed. A block that
// already holds size bytes is returned as it is. size 0 frees the block.
void* wipingRealloc(void* block, std::size_t size);

// strdup() whose copy can be released with wipingFree.
char* wipingStrdup(const char* text);

// Overwrites the string's bytes (its whole capacity) and empties it.
void wipe(std::string& secret);

// Zeroes the stack below the caller's frame: the dead frames of the calls
// that handled secrets (short strings live there, inside std::string objects).
void scrubStack();
