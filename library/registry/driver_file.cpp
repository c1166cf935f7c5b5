// Driver files: a 32-byte "QZ" header in front of a relocatable image in the PE/COFF layout.
//
// The loader trusts nothing in the file: every offset, count and size is checked against the file before
// it is read and every relocation against the image before it is written, and a file that fails any
// check is refused with 4. The image is mapped below 4 GiB so that its 32-bit absolute relocations can
// hold its addresses, written while it is not executable, then made read-and-execute (never writable and
// executable at once), and its first byte is called as the driver's entry. Only images made for the
// machine the library runs on are accepted; elsewhere every driver file is refused with 4.
#include "registry/driver_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "files/files_internal.h"
#include "reader/reader.h"
#include "registry/registry_internal.h"

namespace selk::registry {

namespace {

using selk::FileBytes;
using selk::Reader;

constexpr size_t kHeaderSize = 32;
constexpr uint16_t kLoadableFlag = 2;  // flags bit 1: the file holds a loadable image
constexpr size_t kPeHeadRead = 56;     // signature, file header and the optional header up to the image base
constexpr size_t kOptionalHeadRead = kPeHeadRead - 24;
constexpr size_t kSectionHeaderSize = 40;
constexpr unsigned kRelocHighLow = 3;  // a 32-bit absolute address
constexpr uint64_t k4GiB = uint64_t(1) << 32;

bool isRelocName(const uint8_t name[8]) {
    static const uint8_t reloc[8] = {'.', 'r', 'e', 'l', 'o', 'c', 0, 0};
    return std::memcmp(name, reloc, 8) == 0;
}

// The first loaded section whose virtual range (by raw size) lies above the address.
const DriverSection* sectionAbove(const DriverImagePlan& plan, uint64_t address) {
    for (const auto& s : plan.loaded)
        if (uint64_t(s.virtualAddress) + s.rawSize > address) return &s;
    return nullptr;
}

size_t pageSize() {
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? size_t(p) : 4096;
}

// An anonymous read-write mapping that ends at or below 4 GiB; null when there is none.
void* mapBelow4GiB(size_t size) {
#if defined(MAP_32BIT)
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED) {
        if (reinterpret_cast<uintptr_t>(p) + size <= k4GiB) return p;
        munmap(p, size);
    }
#endif
#if defined(MAP_FIXED_NOREPLACE)
    // Without MAP_32BIT, ask for places in the low address space one after another.
    for (uint64_t hint = 0x10000000; hint + size <= k4GiB; hint += 0x10000000) {
        void* q = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (q == MAP_FAILED) continue;
        if (q == reinterpret_cast<void*>(hint)) return q;
        munmap(q, size);  // a kernel before 4.17 takes the address as a plain hint
    }
#endif
    return nullptr;
}

}  // namespace

int32_t planDriverImage(const uint8_t* data, size_t size, DriverImagePlan& plan) {
    Reader r(data, size);
    if (size < kHeaderSize || !r.matches(0, "QZ", 2)) return NIV_BADFILE;
    r.seek(28);
    uint16_t imageOffsetLink = r.u16le();
    uint16_t flags = r.u16le();
    if (!(flags & kLoadableFlag) || imageOffsetLink < 4) return NIV_BADFILE;

    r.seek(size_t(imageOffsetLink) - 4);
    uint32_t peOffset = r.u32le();
    if (r.failed() || !r.matches(peOffset, "PE\0\0", 4) || !r.peek(peOffset, kPeHeadRead)) return NIV_BADFILE;
    r.seek(peOffset + 4);
    plan.machine = r.u16le();
    uint16_t sectionCount = r.u16le();
    r.seek(peOffset + 20);
    uint16_t optionalSize = r.u16le();
    r.seek(peOffset + 52);
    plan.imageBase = r.u32le();
    // The section table follows the optional header; one shorter than the part read lies about its size.
    if (optionalSize < kOptionalHeadRead) return NIV_BADFILE;
    size_t tableOffset = size_t(peOffset) + 24 + optionalSize;
    if (!r.peek(tableOffset, size_t(sectionCount) * kSectionHeaderSize)) return NIV_BADFILE;

    // Sections up to the first ".reloc" are loaded, packed back to back by raw size; the image has room
    // for the raw sizes of all sections but ".reloc" ones; the relocations are the last ".reloc" section's.
    bool relocSeen = false, relocFound = false;
    uint64_t total = 0;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        r.seek(tableOffset + size_t(i) * kSectionHeaderSize);
        uint8_t name[8];
        r.read(name, 8);
        r.skip(4);  // virtual size: a section gets room for its raw data only
        DriverSection s;
        s.virtualAddress = r.u32le();
        s.rawSize = r.u32le();
        s.rawOffset = r.u32le();
        if (isRelocName(name)) {
            relocSeen = relocFound = true;
            plan.relocOffset = s.rawOffset;
            plan.relocSize = s.rawSize;
            continue;
        }
        // Every section that gets room must have its data in the file, so the image stays within
        // 65535 times the file's size.
        if (!r.peek(s.rawOffset, s.rawSize)) return NIV_BADFILE;
        total += s.rawSize;
        if (relocSeen) continue;
        s.imageOffset = plan.loadedSize;
        plan.loadedSize += s.rawSize;
        plan.loaded.push_back(s);
    }
    if (!relocFound || !r.peek(plan.relocOffset, plan.relocSize)) return NIV_BADFILE;
    // The entry is the image's first byte, so the image must hold some code.
    if (plan.loadedSize == 0) return NIV_BADFILE;
    plan.imageSize = total;
    return NIV_OK;
}

int32_t relocateDriverImage(const uint8_t* data, const DriverImagePlan& plan, uint8_t* image,
                            uint64_t imageAddress) {
    Reader r(data + plan.relocOffset, plan.relocSize);
    // Blocks follow each other until one of size 0 or the end of the section.
    while (r.remaining() >= 8) {
        uint32_t page = r.u32le();
        uint32_t blockSize = r.u32le();
        if (blockSize == 0) break;
        if (blockSize < 8 || blockSize % 2 != 0 || blockSize - 8 > r.remaining()) return NIV_BADFILE;
        const DriverSection* section = sectionAbove(plan, page);
        if (!section) return NIV_BADFILE;
        // The block's page as an offset into the image (it may lie below the section it was matched to).
        int64_t base = int64_t(section->imageOffset) + int64_t(page) - int64_t(section->virtualAddress);
        for (uint32_t n = (blockSize - 8) / 2; n > 0; --n) {
            uint16_t entry = r.u16le();
            if (entry >> 12 != kRelocHighLow) continue;
            int64_t at = base + (entry & 0xFFF);
            if (at < 0 || uint64_t(at) + 4 > plan.imageSize) return NIV_BADFILE;
            uint8_t* p = image + at;
            uint32_t value = uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24) - plan.imageBase;
            // Moved by the delta of the section the address falls in; one that falls in none stays relative.
            if (const DriverSection* target = sectionAbove(plan, value))
                value =
                    uint32_t(uint64_t(value) + imageAddress + target->imageOffset - target->virtualAddress);
            p[0] = uint8_t(value);
            p[1] = uint8_t(value >> 8);
            p[2] = uint8_t(value >> 16);
            p[3] = uint8_t(value >> 24);
        }
    }
    return NIV_OK;
}

void releaseImage(const ImageBlock& image) {
    if (image.address) munmap(image.address, image.size);
}

}  // namespace selk::registry

int32_t NIVReadDriverHeader(const char* fileName, uint16_t out[3]) {
    if (!fileName || !out) return NIV_NULLARGUMENT;
    GenFileHandle h = OPENFILE(fileName, GENFILE_READ);
    if (h < 0) return NIV_CANNOTOPEN;
    selk::FileBytes bytes;
    int loaded = bytes.load(h, selk::registry::kHeaderSize);
    CLOSEFILE(h);
    if (loaded == selk::FileBytes::kNoMemory) return NIV_NOMEMORY;
    selk::Reader r = bytes.reader();
    // A header cut short is no driver header either.
    if (loaded != 0 || r.size() < selk::registry::kHeaderSize || !r.matches(0, "QZ", 2)) return NIV_BADFILE;
    r.seek(12);
    out[0] = r.u16le();
    r.seek(30);
    out[1] = r.u16le();
    r.seek(20);
    out[2] = r.u16le();
    return NIV_OK;
}

int32_t NIVLoadDriver(const char* fileName, uint32_t* handle) {
    using namespace selk::registry;
    if (!isInitialised()) return NIV_NOTINITIALISED;
    if (!fileName || !handle) return NIV_NULLARGUMENT;
    GenFileHandle h = OPENFILE(fileName, GENFILE_READ);
    if (h < 0) return NIV_CANNOTOPEN;
    selk::FileBytes bytes;
    int loaded = bytes.load(h);
    CLOSEFILE(h);
    if (loaded == selk::FileBytes::kNoMemory) return NIV_NOMEMORY;
    if (loaded != 0) return NIV_BADFILE;

    // Only the bytes of the file are used from here on.
    const uint8_t* data = nullptr;
    selk::Reader whole = bytes.reader();
    data = whole.peek(0, whole.size());
    DriverImagePlan plan;
    int32_t result;
    try {
        result = planDriverImage(data, whole.size(), plan);
    } catch (const std::bad_alloc&) {
        return NIV_NOMEMORY;
    }
    if (result != NIV_OK) return result;
#if defined(__x86_64__) && defined(__linux__)
    constexpr uint16_t kHostMachine = 0x8664;
#else
    constexpr uint16_t kHostMachine = 0;  // no driver image can run here
#endif
    if (kHostMachine == 0 || plan.machine != kHostMachine) return NIV_BADFILE;

    size_t page = pageSize();
    if (plan.imageSize > k4GiB) return NIV_NOMEMORY;
    ImageBlock block;
    block.size = size_t((plan.imageSize + page - 1) / page * page);
    block.address = mapBelow4GiB(block.size);
    if (!block.address) return NIV_NOMEMORY;
    auto* image = static_cast<uint8_t*>(block.address);
    for (const auto& s : plan.loaded) std::memcpy(image + s.imageOffset, data + s.rawOffset, s.rawSize);
    result = relocateDriverImage(data, plan, image, reinterpret_cast<uintptr_t>(image));
    if (result == NIV_OK && mprotect(block.address, block.size, PROT_READ | PROT_EXEC) != 0)
        result = NIV_BADFILE;
    if (result == NIV_OK) {
        auto entry = reinterpret_cast<NivDriverEntry>(block.address);
        result = openDriver(entry, &block, handle);
    }
    if (result != NIV_OK) releaseImage(block);
    return result;
}
