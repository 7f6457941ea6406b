// The substitute host's side of the function table.
// Only entry 167 (the data folder query) is served; every other entry traps.
#pragma once

#include "hostfunctiontable.h"

#include <functional>
#include <string>

namespace hostfunctions {

// Sets the folder entry 167 answers. A trailing "/" is added when missing.
void setDataFolder(const std::string& folder);
const std::string& dataFolder();

// Entry 167: copies the data folder (at most capacity bytes) plus a NUL into buffer.
int queryHostFolder(char* buffer, int capacity);
// How often entry 167 has been called since the host started.
int folderQueries();
// Runs after each call of entry 167, inside the plug-in's call (empty: nothing).
void setFolderQueryObserver(std::function<void()> observer);

// A table with entry 167 set and a distinct trap in every other slot.
HostFunctions makeTable();

// The function stored at index (0..176) of a table made by makeTable().
void* entry(const HostFunctions& table, int index);

} // namespace hostfunctions
