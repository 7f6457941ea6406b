// Host entry points: the data folder query and the trap functions that make
// any other call from the plug-in fail loudly.
#include "hostfunctions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace hostfunctions {
namespace {

// Function-local statics are built on first use, so the folder, the call count and the observer
// exist before any caller needs them and are shared by all callers.
std::string& folderStorage()
{
    static std::string folder;
    return folder;
}

int& queryCount()
{
    static int count = 0;
    return count;
}

std::function<void()>& queryObserver()
{
    static std::function<void()> observer;
    return observer;
}

// Each slot gets its own instantiation, so the number printed names the slot that was called; the
// message is flushed before abort() ends the process.
template <int N>
void trap()
{
    std::fprintf(stderr, "host function %d called\n", N);
    std::fflush(stderr);
    std::abort();
}

// Fills slots[I] with trap<Offset + I> for each I; for Offset 168, unused168[2] gets trap<170>.
template <int Offset, std::size_t... I>
void fillTraps(HostFunction* slots, std::index_sequence<I...>)
{
    ((slots[I] = &trap<Offset + static_cast<int>(I)>), ...);
}

} // namespace

void setDataFolder(const std::string& folder)
{
    std::string value = folder;
    if (value.empty() || value.back() != '/')
        value += '/';
    folderStorage() = value;
}

const std::string& dataFolder()
{
    return folderStorage();
}

// A null buffer or negative capacity returns at once, uncounted and unobserved. Otherwise the
// count rises before the observer runs, so the observer sees this call included.
int queryHostFolder(char* buffer, int capacity)
{
    if (!buffer || capacity < 0)
        return 0;
    const std::string& folder = folderStorage();
    const std::size_t length = std::min(folder.size(), static_cast<std::size_t>(capacity));
    std::memcpy(buffer, folder.data(), length);
    buffer[length] = '\0';
    ++queryCount();
    if (queryObserver())
        queryObserver()();
    return 0;
}

int folderQueries()
{
    return queryCount();
}

void setFolderQueryObserver(std::function<void()> observer)
{
    queryObserver() = std::move(observer);
}

// Entries 0 to 166 and 168 to 176 trap with their own index; only 167 answers.
HostFunctions makeTable()
{
    HostFunctions table{};
    fillTraps<0>(table.unused0, std::make_index_sequence<167>());
    table.queryHostFolder = &queryHostFolder;
    fillTraps<168>(table.unused168, std::make_index_sequence<9>());
    return table;
}

// Reads the table as a flat array of pointers, so entry(makeTable(), 5) yields trap<5>.
void* entry(const HostFunctions& table, int index)
{
    if (index < 0 || index >= hostFunctionCount)
        return nullptr;
    void* slots[hostFunctionCount];
    std::memcpy(slots, &table, sizeof(table));
    return slots[index];
}

} // namespace hostfunctions
