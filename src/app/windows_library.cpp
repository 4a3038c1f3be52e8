/*
 * Finds the windows library in the running program's own folder through /proc/self/exe, opens it
 * with dlopen and asks its exported function PellamarWindowsEntries for the table of entries. Each
 * failure returns nullptr and puts a readable reason in `problem`.
 */
#include "app/windows_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace pellamar {

const WindowsEntries* LoadWindowsLibrary(std::string& problem) {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        problem = "the program's own folder is unknown (" + error.message() + ")";
        return nullptr;
    }
    const std::string path = (program.parent_path() / kWindowsLibraryFile).string();
    // RTLD_NOW resolves every symbol at load, so a library with missing symbols fails here rather
    // than during the run; RTLD_LOCAL keeps its symbols from resolving those of later loads.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        problem = why != nullptr ? why : path + " cannot be loaded";
        return nullptr;
    }
    // The library stays loaded to the end of the process.
    using Entries = const WindowsEntries* (*)();
    const auto entries = reinterpret_cast<Entries>(dlsym(library, "PellamarWindowsEntries"));
    if (entries == nullptr) {
        problem = path + " holds no windows";
        return nullptr;
    }
    return entries();
}

}  // namespace pellamar
