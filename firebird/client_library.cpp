#include "firebird/client_library.h"

#include <map>
#include <memory>
#include <mutex>

#include "common/errors.h"
#include "firebird/connection.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform::fb {

namespace {

using du::DatabaseError;

#ifdef _WIN32
using LibraryHandle = HMODULE;

// The system's text for an error code, in the ANSI code page like every text of the program.
std::string systemMessage(DWORD code) {
    char text[512];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    message.erase(message.find_last_not_of("\r\n ") + 1);
    const std::string number = "error " + std::to_string(code);
    return message.empty() ? number : message + " (" + number + ")";
}

LibraryHandle loadLibrary(const std::string& name, std::string& failure) {
    // The stores' machines may carry the InterBase client or Firebird's under its own name.
    // The failure told is that of the library the profile names: a library that is there but
    // unusable (a 64-bit one, say) matters more than the absence of the others.
    DWORD firstError = 0;
    for (const std::string& candidate :
         {name, std::string("gds32.dll"), std::string("fbclient.dll")}) {
        if (HMODULE module = LoadLibraryA(candidate.c_str())) return module;
        if (firstError == 0) firstError = GetLastError();
    }
    failure = systemMessage(firstError);
    return nullptr;
}

void* findSymbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
#else
using LibraryHandle = void*;

LibraryHandle loadLibrary(const std::string& name, std::string& failure) {
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        failure = text != nullptr ? text : "unknown error";
    }
    return library;
}

void* findSymbol(LibraryHandle library, const char* name) { return dlsym(library, name); }
#endif

template <typename Function>
void resolve(LibraryHandle library, const char* name, Function& target) {
    target = reinterpret_cast<Function>(findSymbol(library, name));
}

std::unique_ptr<Api> loadApi(const std::string& libraryName) {
    std::string failure;
    LibraryHandle library = loadLibrary(libraryName, failure);
    if (library == nullptr) {
        throw DatabaseError("Cannot load the database client library \"" + libraryName +
                            "\": " + failure);
    }
    auto api = std::make_unique<Api>();
    const auto missing = [&](const char* function) {
        return DatabaseError("\"" + libraryName +
                             "\" is not a usable database client library: it lacks " + function);
    };
#define DU_FB_RESOLVE(name)             \
    resolve(library, #name, api->name); \
    if (api->name == nullptr) throw missing(#name);
    DU_FB_REQUIRED_FUNCTIONS(DU_FB_RESOLVE)
#undef DU_FB_RESOLVE
    resolve(library, "fb_interpret", api->fb_interpret);
    resolve(library, "isc_interprete", api->isc_interprete);
    if (api->fb_interpret == nullptr && api->isc_interprete == nullptr) {
        throw missing("fb_interpret");
    }
    api->readsAttachmentConfig = findSymbol(library, "fb_get_master_interface") != nullptr;
    return api;
}

}  // namespace

// Libraries are never unloaded (see connection.h); a name is loaded once per process.
const Api& clientApi(const std::string& libraryName) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Api>> loaded;
    const std::lock_guard lock(mutex);
    auto found = loaded.find(libraryName);
    if (found == loaded.end()) found = loaded.emplace(libraryName, loadApi(libraryName)).first;
    return *found->second;
}

std::string defaultClientLibrary() {
#ifdef _WIN32
    return "gds32.dll";
#else
    return "libfbclient.so.2";
#endif
}

}  // namespace platform::fb
