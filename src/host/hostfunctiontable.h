// The host's table of functions, handed to the plug-in by value. Shared by the
// plug-in and the substitute host, so both agree on the layout.
#pragma once

#include <cstddef>

using HostFunction = void (*)();
/// Writes a NUL-terminated host folder path, ending in a path separator, into buffer.
using QueryHostFolder = int (*)(char* buffer, int capacity);

constexpr int hostFunctionCount = 177;
constexpr int queryHostFolderIndex = 167;

/// 177 function pointers in the host's order. The plug-in calls only
/// queryHostFolder (entry 167); the rest are kept so the layout matches.
struct HostFunctions
{
    HostFunction unused0[queryHostFolderIndex];
    QueryHostFolder queryHostFolder;
    HostFunction unused168[hostFunctionCount - queryHostFolderIndex - 1];
};

static_assert(sizeof(HostFunctions) == hostFunctionCount * sizeof(void*), "the host passes 177 pointers");
static_assert(offsetof(HostFunctions, queryHostFolder) == queryHostFolderIndex * sizeof(void*),
              "queryHostFolder is entry 167");
static_assert(sizeof(void*) != 8 || (sizeof(HostFunctions) == 1416 && offsetof(HostFunctions, queryHostFolder) == 1336),
              "64-bit layout");
static_assert(sizeof(void*) != 4 || (sizeof(HostFunctions) == 708 && offsetof(HostFunctions, queryHostFolder) == 668),
              "32-bit layout");
