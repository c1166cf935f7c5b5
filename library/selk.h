/* SELK, the sound and music library: its whole exported interface. */
#ifndef SELK_H
#define SELK_H

#include "distributor/distributor.h"
#include "engine/engine.h"
#include "files/files.h"
#include "loaders/loaders.h"
#include "memory/memory.h"
#include "mixer/mixer.h"
#include "registry/registry.h"
#include "time/time.h"
#include "wav/wav.h"

#endif
