// Finds module resources: the SELK_RESOURCES table that selk_embed_resources builds into a program or
// shared library, or a table registered in-process.
#include "files/resources.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace selk::resources {
namespace {

// Resolves a module handle to a resource table, then scans that table in order for a type and id.
// A table registered in-process takes precedence over the symbol the module exports. The mutex
// guards the registry map alone; the tables are held by pointer and must outlive their use.
std::mutex lock;
std::map<uintptr_t, const SelkResourceTable*>& registered() {
    static auto* m = new std::map<uintptr_t, const SelkResourceTable*>;
    return *m;
}

const SelkResourceTable* tableOf(uintptr_t module) {
    {
        std::lock_guard g(lock);
        auto& m = registered();
        if (auto it = m.find(module); it != m.end()) return it->second;
    }
    void* handle = module ? reinterpret_cast<void*>(module) : dlopen(nullptr, RTLD_LAZY);
    if (!handle) return nullptr;
    auto* t = static_cast<const SelkResourceTable*>(dlsym(handle, "SELK_RESOURCES"));
    // Only the reference taken by dlopen here is released; a handle passed in stays the caller's
    // to close.
    if (!module) dlclose(handle);
    return t;
}

}  // namespace

const SelkResourceEntry* find(uintptr_t module, uint32_t type, uint32_t id) {
    const SelkResourceTable* t = tableOf(module);
    if (!t) return nullptr;
    for (uint32_t i = 0; i < t->count; ++i) {
        if (t->entries[i].type == type && t->entries[i].id == id) return &t->entries[i];
    }
    return nullptr;
}

void registerTable(uintptr_t module, const SelkResourceTable* table) {
    std::lock_guard g(lock);
    // A null table removes the registration, so later lookups fall back to the module's own
    // symbol.
    if (table)
        registered()[module] = table;
    else
        registered().erase(module);
}

}  // namespace selk::resources
