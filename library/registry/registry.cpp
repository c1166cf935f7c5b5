// The registry's three lists (functions, resources, open drivers) and the static drivers.
//
// Each list is circular behind a sentinel; entries are appended behind the last one, so every walk meets
// the oldest entry of a name first. One mutex guards the lists: the sound system registers its names on
// its start-up thread while the player looks them up on its own, also around a restart. Driver entries
// are always called with the mutex released, since a driver looks names up while it opens.
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "memory/memory.h"
#include "registry/registry_internal.h"

namespace {

constexpr uint32_t kInitMark = 0xBEEF;

struct Node {
    Node* next;
};

struct FunctionEntry : Node {
    std::string name;
    NivFunction function;
};

struct ResourceEntry : Node {
    std::string name;
    uint32_t value;  // never 0
    uint32_t extra;
};

struct DriverNode : Node {
    bool fromFile;
    uint16_t id;  // 0 = none
    uint32_t handle;
    NivDriverEntry entry;
    selk::registry::ImageBlock image;  // empty for a static driver
};

struct NivRegistry {
    uint32_t initMark = 0;
    uint32_t nextHandle = 0;
    Node* functions = nullptr;
    Node* resources = nullptr;
    Node* drivers = nullptr;
};

std::mutex registryMutex;
NivRegistry niv;

bool initialised() {
    return niv.initMark == kInitMark;
}

// Entries live in blocks of the memory services, so that an exhausted heap is reported as 12 like every
// other allocation failure of the library.
template <class T>
T* newEntry() {
    void* p = nullptr;
    if (MEMALLOC(sizeof(T), &p) != MEM_OK) return nullptr;
    return new (p) T{};
}

template <class T>
void deleteEntry(T* e) {
    e->~T();
    MEMFREE(e);
}

void append(Node* sentinel, Node* n) {
    Node* last = sentinel;
    while (last->next != sentinel) last = last->next;
    n->next = sentinel;
    last->next = n;
}

// The first entry with this name and the node before it (for unlinking); null when there is none.
template <class T>
T* find(Node* sentinel, const char* name, Node** before = nullptr) {
    for (Node *prev = sentinel, *n = sentinel->next; n != sentinel; prev = n, n = n->next) {
        T* e = static_cast<T*>(n);
        if (e->name == name) {
            if (before) *before = prev;
            return e;
        }
    }
    return nullptr;
}

template <class T>
void freeList(Node* sentinel) {
    if (!sentinel) return;
    for (Node* n = sentinel->next; n != sentinel;) {
        Node* next = n->next;
        deleteEntry(static_cast<T*>(n));
        n = next;
    }
    MEMFREE(sentinel);
}

// Forgets every list. The drivers are not closed: a driver still open keeps running from its image,
// which therefore stays mapped; only the registry's own records go.
void dropLists() {
    freeList<FunctionEntry>(niv.functions);
    freeList<ResourceEntry>(niv.resources);
    freeList<DriverNode>(niv.drivers);
    niv = NivRegistry{};
}

template <class T, class Fill>
int32_t registerEntry(Node* sentinel, const char* name, Fill fill) {
    if (find<T>(sentinel, name)) return NIV_EXISTS;
    T* e = newEntry<T>();
    if (!e) return NIV_NOMEMORY;
    try {
        e->name = name;
    } catch (const std::bad_alloc&) {
        deleteEntry(e);
        return NIV_NOMEMORY;
    }
    fill(e);
    append(sentinel, e);
    return NIV_OK;
}

template <class T>
int32_t removeEntry(Node* sentinel, const char* name, int32_t missing) {
    Node* before = nullptr;
    T* e = find<T>(sentinel, name, &before);
    if (!e) return missing;
    before->next = e->next;
    deleteEntry(e);
    return NIV_OK;
}

DriverNode* findDriver(uint32_t handle, Node** before) {
    for (Node *prev = niv.drivers, *n = prev->next; n != niv.drivers; prev = n, n = n->next) {
        auto* d = static_cast<DriverNode*>(n);
        if (d->handle == handle) {
            *before = prev;
            return d;
        }
    }
    return nullptr;
}

}  // namespace

namespace selk::registry {

void resetForTests() {
    std::lock_guard lock(registryMutex);
    dropLists();
}

bool isInitialised() {
    std::lock_guard lock(registryMutex);
    return initialised();
}

int32_t openDriver(NivDriverEntry entry, const ImageBlock* image, uint32_t* handle) {
    uint32_t result = entry(NIV_DRIVER_OPEN, NIVACCESSFUNCTION, 0);
    if ((result & 0xFFFF) != 0) return NIV_DRIVERERROR;
    uint16_t id = uint16_t(result >> 16);

    std::lock_guard lock(registryMutex);
    // The registry may have been dropped while the driver was opening.
    if (!initialised()) return NIV_NOTINITIALISED;
    if (id != 0) {
        for (Node* n = niv.drivers->next; n != niv.drivers; n = n->next)
            if (static_cast<DriverNode*>(n)->id == id) return NIV_IDINUSE;
    }
    DriverNode* d = newEntry<DriverNode>();
    if (!d) return NIV_NOMEMORY;
    d->fromFile = image != nullptr;
    d->id = id;
    d->handle = niv.nextHandle++;
    d->entry = entry;
    if (image) d->image = *image;
    append(niv.drivers, d);
    *handle = d->handle;
    return NIV_OK;
}

}  // namespace selk::registry

extern "C" {

int32_t NIVINIT(void) {
    {
        std::lock_guard lock(registryMutex);
        dropLists();
        void* lists[3] = {};
        for (void*& p : lists) {
            if (MEMCALLOC(1, sizeof(Node), &p) != MEM_OK) {
                for (void* q : lists) MEMFREE(q);
                return NIV_NOTINITIALISED;
            }
        }
        niv.drivers = static_cast<Node*>(lists[0]);
        niv.functions = static_cast<Node*>(lists[1]);
        niv.resources = static_cast<Node*>(lists[2]);
        for (Node* s : {niv.drivers, niv.functions, niv.resources}) s->next = s;
        niv.initMark = kInitMark;
        niv.nextHandle = 1;
    }
    // The registry's own operations and the memory services, so that a driver handed nothing but
    // NIVACCESSFUNCTION reaches everything else by name. Their results do not matter here.
    NIVREGISTERFUNCTION("NIVRegisterFunction", reinterpret_cast<NivFunction>(NIVREGISTERFUNCTION));
    NIVREGISTERFUNCTION("NIVRegisterResource", reinterpret_cast<NivFunction>(NIVRegisterResource));
    NIVREGISTERFUNCTION("NIVAccessFunction", reinterpret_cast<NivFunction>(NIVACCESSFUNCTION));
    NIVREGISTERFUNCTION("NIVAccessResource", reinterpret_cast<NivFunction>(NIVAccessResource));
    NIVREGISTERFUNCTION("NIVRemoveFunction", reinterpret_cast<NivFunction>(NIVRemoveFunction));
    NIVREGISTERFUNCTION("NIVRemoveResource", reinterpret_cast<NivFunction>(NIVRemoveResource));
    NIVREGISTERFUNCTION("MemAlloc", reinterpret_cast<NivFunction>(MEMALLOC));
    NIVREGISTERFUNCTION("MemCalloc", reinterpret_cast<NivFunction>(MEMCALLOC));
    NIVREGISTERFUNCTION("MemRealloc", reinterpret_cast<NivFunction>(MEMREALLOC));
    NIVREGISTERFUNCTION("MemFree", reinterpret_cast<NivFunction>(MEMFREE));
    return NIV_OK;
}

int32_t NIVREGISTERFUNCTION(const char* name, NivFunction function) {
    std::lock_guard lock(registryMutex);
    if (!initialised()) return NIV_NOTINITIALISED;
    if (!name || !function) return NIV_NULLARGUMENT;
    return registerEntry<FunctionEntry>(niv.functions, name,
                                        [&](FunctionEntry* e) { e->function = function; });
}

int32_t NIVRegisterResource(const char* name, uint32_t value, uint32_t extra) {
    std::lock_guard lock(registryMutex);
    if (!initialised()) return NIV_NOTINITIALISED;
    if (!name || value == 0) return NIV_NULLARGUMENT;
    return registerEntry<ResourceEntry>(niv.resources, name, [&](ResourceEntry* e) {
        e->value = value;
        e->extra = extra;
    });
}

int32_t NIVACCESSFUNCTION(const char* name, NivFunction* out) {
    std::lock_guard lock(registryMutex);
    if (!initialised()) return NIV_NOTINITIALISED;
    if (!name || !out) return NIV_NULLARGUMENT;
    FunctionEntry* e = find<FunctionEntry>(niv.functions, name);
    if (!e) return NIV_NOFUNCTION;
    *out = e->function;
    return NIV_OK;
}

int32_t NIVAccessResource(const char* name, uint32_t* value, uint32_t* extra) {
    std::lock_guard lock(registryMutex);
    if (!initialised()) return NIV_NOTINITIALISED;
    if (!name || !value) return NIV_NULLARGUMENT;
    ResourceEntry* e = find<ResourceEntry>(niv.resources, name);
    if (!e) return NIV_NORESOURCE;
    *value = e->value;
    if (extra) *extra = e->extra;
    return NIV_OK;
}

int32_t NIVRemoveFunction(const char* name) {
    std::lock_guard lock(registryMutex);
    if (!initialised()) return NIV_NOTINITIALISED;
    if (!name) return NIV_NULLARGUMENT;
    return removeEntry<FunctionEntry>(niv.functions, name, NIV_NOFUNCTION);
}

int32_t NIVRemoveResource(const char* name) {
    std::lock_guard lock(registryMutex);
    if (!initialised()) return NIV_NOTINITIALISED;
    if (!name) return NIV_NULLARGUMENT;
    return removeEntry<ResourceEntry>(niv.resources, name, NIV_NORESOURCE);
}

int32_t NIVOPENSTATICDRIVER(NivDriverEntry entry, uint32_t* handle) {
    {
        std::lock_guard lock(registryMutex);
        if (!initialised()) return NIV_NOTINITIALISED;
    }
    if (!entry || !handle) return NIV_NULLARGUMENT;
    return selk::registry::openDriver(entry, nullptr, handle);
}

int32_t NIVUNLOADDRIVER(uint32_t handle) {
    DriverNode* d = nullptr;
    {
        std::lock_guard lock(registryMutex);
        if (!initialised()) return NIV_NOTINITIALISED;
        Node* before = nullptr;
        d = findDriver(handle, &before);
        if (!d) return NIV_NOHANDLE;
        // Unlinked before the close call, so that no other thread finds a driver that is closing.
        before->next = d->next;
    }
    uint32_t closed = d->entry(NIV_DRIVER_CLOSE, nullptr, 0);
    if (d->fromFile) selk::registry::releaseImage(d->image);
    deleteEntry(d);
    return closed != 0 ? NIV_CLOSEERROR : NIV_OK;
}

}  // extern "C"
