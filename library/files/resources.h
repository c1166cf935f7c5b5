// Module resources: byte blocks a program or library embeds at build time (selk_embed_resources),
// found by module handle, resource type and id.
#pragma once

#include <cstdint>

struct SelkResourceEntry {
    uint32_t type;
    uint32_t id;
    uint32_t size;
    const unsigned char* data;
};

struct SelkResourceTable {
    uint32_t count;
    const SelkResourceEntry* entries;
};

namespace selk::resources {

// The resource (type, id) of the module, or null. Module 0 is the program itself.
const SelkResourceEntry* find(uintptr_t module, uint32_t type, uint32_t id);

// Makes a table known under a module handle without a shared object behind it (the tests use this).
void registerTable(uintptr_t module, const SelkResourceTable* table);

}  // namespace selk::resources
