#include "effect.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "effect_state.h"
#include "selk.h"

template class ORVDLL_API VQueue<Effect>;

VQueue<Effect> effs;

namespace {

const char* const kPresets[] = {
    "No_effect",
    "Lowpass_filter~F~1",
    "Soft_lowpass_filter~F~2",
    "Hall_reverb~R~30~100~-15~120~30~140~-35~175~30~200~20",
    "Room_reverb~R~35~5~20~20~-30~30~-20~40~40",
    "Hall_reverb_big~R~86~42~16~79~-19~107~24~157~-27~163~28",
    "Metallic_reverb~R~60~30~30~40~-25~50~25~80~25",
    "Air_Duct_Reverb~R~60~20~18~40~-48~50~-58~90~13",
    "Distant_echo~R~75~160~30~300~50",
    "Bass_boost~R~0~0~60",
    "Heavy_bass_boost~R~-10~0~150",
};
constexpr int32_t kPresetCount = sizeof(kPresets) / sizeof(kPresets[0]);

bool blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Percent to 1/256 units. The product is taken on 32 bits and wraps modulo 2^32 for absurd
// percentages rather than overflowing; the division cuts toward zero (-15 % is -38).
int32_t toUnits(int32_t percent) {
    return static_cast<int32_t>(static_cast<uint32_t>(percent) * 256u) / 100;
}

}  // namespace

Effect::Effect(const char* text) : type(0), name{}, count(0), params{} {
    // Fields are blank-separated once '~' is a blank: a word, one non-blank letter, then integers
    // until one does not parse. `n` counts the fields read, as a formatted read would.
    std::string copy = text ? text : "";
    for (char& c : copy)
        if (c == '~') c = ' ';
    const char* p = copy.c_str();
    int n = 0;
    char letter = 0;
    while (blank(*p)) ++p;
    if (*p != '\0') {
        // A longer first word is cut to what the name holds; the rest of the word is skipped, not read
        // as the letter.
        const char* start = p;
        while (*p != '\0' && !blank(*p)) ++p;
        size_t length = std::min<size_t>(size_t(p - start), sizeof(name) - 1);
        std::memcpy(name, start, length);
        name[length] = '\0';
        n = 1;
        while (blank(*p)) ++p;
        if (*p != '\0') {
            letter = *p++;
            n = 2;
            for (int32_t& param : params) {
                char* end = nullptr;
                long long v = std::strtoll(p, &end, 10);
                if (end == p) break;
                // A number beyond 32 bits stands for the nearest one that fits.
                if (v > INT32_MAX) v = INT32_MAX;
                if (v < INT32_MIN) v = INT32_MIN;
                param = static_cast<int32_t>(v);
                p = end;
                ++n;
            }
        }
    }
    if (n < 2) return;  // a bare name stays as written, underscores and all

    for (char* c = name; *c != '\0'; ++c)
        if (*c == '_') *c = ' ';
    char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (kind == 'R' && n >= 5) {
        type = 1;
        count = n - 3;
        params[0] = toUnits(params[0]);
        for (int32_t i = 0; i < count / 2; ++i) params[2 + 2 * i] = toUnits(params[2 + 2 * i]);
    } else if (kind == 'F' && n >= 3 && params[0] >= 0 && params[0] <= 2) {
        type = 3;
        count = n - 2;
    }
}

int32_t Effect::Activate() {
    using namespace orv::effects;
    if (type == 1) {
        int32_t r = setupReverb(count / 2, params[0], &params[1]);
        if (r != 0) return r;
        return WEZSETEFFECT(0, 2, reverbEffectProc);
    }
    if (type == 3) {
        {
            std::lock_guard<std::mutex> l(stateLock());
            lowpassState().filterKind = static_cast<int16_t>(params[0]);
        }
        return WEZSETEFFECT(0, 1, lowpassEffectProc);
    }
    return WEZSETEFFECT(0, 0, nullptr);
}

void initeffects() {
    for (const char* text : kPresets) {
        // Out of memory, a preset is left out rather than listed empty.
        Effect* e = new (std::nothrow) Effect(text);
        if (e == nullptr) continue;
        try {
            effs.addAsLast(*e);
        } catch (const std::bad_alloc&) {
            delete e;
        }
    }
}

int32_t numbereffects() {
    return kPresetCount;
}

namespace orv::effects {

namespace {
ReverbState g_reverb{};
LowpassState g_lowpass{};
std::mutex g_lock;
}  // namespace

ReverbState& reverbState() {
    return g_reverb;
}
LowpassState& lowpassState() {
    return g_lowpass;
}
std::mutex& stateLock() {
    return g_lock;
}

int32_t setupReverb(int32_t tapCount, int32_t feedback, const int32_t* pairs) {
    if (tapCount < 1 || tapCount > 8) return -1;
    int32_t maxDelay = 0;
    for (int32_t i = 0; i < tapCount; ++i)
        if (pairs[2 * i] > maxDelay) maxDelay = pairs[2 * i];
    // Asked before the lock is taken: the mixer's lock is held around the processors, which only try
    // for this one.
    const int64_t rate = WEZGETSTATUS(0, 2);
    const bool stereo = (WEZGETSTATUS(0, 1) & 2) != 0;

    std::lock_guard<std::mutex> l(g_lock);
    ReverbState& s = g_reverb;
    s.tapCount = static_cast<int16_t>(tapCount);
    s.writeIndex = 0;
    s.feedback = feedback;

    const int64_t d = maxDelay * rate / 1000;
    if (d > 16384) return -2;
    const int16_t size = d <= 2048 ? 2048 : d <= 4096 ? 4096 : d <= 8192 ? 8192 : 16384;
    if (size > s.lineSize) {
        // Out of memory the lines in place stay, and the set-up fails like a delay that does not fit.
        std::unique_ptr<int16_t[]> left(new (std::nothrow) int16_t[size_t(size)]);
        if (!left) return -2;
        s.leftLine = std::move(left);
        s.lineSize = size;
    }
    if (stereo && s.rightSize < s.lineSize) {
        std::unique_ptr<int16_t[]> right(new (std::nothrow) int16_t[size_t(s.lineSize)]);
        if (!right) return -2;
        s.rightLine = std::move(right);
        s.rightSize = s.lineSize;
    }
    std::memset(s.leftLine.get(), 0, size_t(s.lineSize) * sizeof(int16_t));
    if (stereo) std::memset(s.rightLine.get(), 0, size_t(s.lineSize) * sizeof(int16_t));
    for (int32_t i = 0; i < tapCount; ++i) {
        // Each tap then reads the value written delay * rate / 1000 + 1 frames before.
        int64_t position = s.lineSize - rate * pairs[2 * i] / 1000 - 1;
        s.taps[i].position = static_cast<int32_t>(static_cast<uint32_t>(position));
        s.taps[i].gain = pairs[2 * i + 1];
    }
    return 0;
}

}  // namespace orv::effects
