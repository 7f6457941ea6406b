// The host's table of functions, handed to the plug-in by value.
#pragma once

#include <cstddef>

using HostFunction = void (*)();
/// Writes a NUL-terminated host folder path, ending in a path separator, into buffer.
using QueryHostFolder = int (*)(char* buffer, int capacity);

/// 177 function pointers in the host's order. The plug-in calls only
/// queryHostFolder (entry 167); the rest are kept so the layout matches.
struct HostFunctions
{
    HostFunction unused0[167];
    QueryHostFolder queryHostFolder;
    HostFunction unused168[9];
};

static_assert(sizeof(HostFunctions) == 177 * sizeof(void*), "the host passes 177 pointers");
static_assert(offsetof(HostFunctions, queryHostFolder) == 167 * sizeof(void*), "queryHostFolder is entry 167");
static_assert(sizeof(void*) != 8 || sizeof(HostFunctions) == 1416, "64-bit table size");
static_assert(sizeof(void*) != 4 || sizeof(HostFunctions) == 708, "32-bit table size");
static_assert(sizeof(void*) != 8 || offsetof(HostFunctions, queryHostFolder) == 1336, "64-bit entry offset");
static_assert(sizeof(void*) != 4 || offsetof(HostFunctions, queryHostFolder) == 668, "32-bit entry offset");
