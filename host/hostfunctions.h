// The table of host entry points handed to the plug-in by value.
// Only entry 167 (the data folder query) is served; every other entry traps.
#pragma once

#include <cstddef>
#include <string>

using HostFunction = void (*)();
using QueryHostFolder = int (*)(char* buffer, int capacity);

struct HostFunctions {
    HostFunction unused0[167];
    QueryHostFolder queryHostFolder;   // entry 167
    HostFunction unused168[9];
};

constexpr int hostFunctionCount = 177;
constexpr int queryHostFolderIndex = 167;

static_assert(sizeof(HostFunctions) == hostFunctionCount * sizeof(void*),
              "HostFunctions must hold exactly 177 pointers");
static_assert(offsetof(HostFunctions, queryHostFolder) == queryHostFolderIndex * sizeof(void*),
              "queryHostFolder must be entry 167");
static_assert(sizeof(void*) != 8 || (sizeof(HostFunctions) == 1416
                                     && offsetof(HostFunctions, queryHostFolder) == 1336),
              "64-bit layout");
static_assert(sizeof(void*) != 4 || (sizeof(HostFunctions) == 708
                                     && offsetof(HostFunctions, queryHostFolder) == 668),
              "32-bit layout");

namespace hostfunctions {

// Sets the folder entry 167 answers. A trailing "/" is added when missing.
void setDataFolder(const std::string& folder);
const std::string& dataFolder();

// Entry 167: copies the data folder (at most capacity bytes) plus a NUL into buffer.
int queryHostFolder(char* buffer, int capacity);

// A table with entry 167 set and a distinct trap in every other slot.
HostFunctions makeTable();

// The function stored at index (0..176) of a table made by makeTable().
void* entry(const HostFunctions& table, int index);

} // namespace hostfunctions
