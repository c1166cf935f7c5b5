/* SELK, the sound and music library: its whole exported interface. */
#ifndef SELK_H
#define SELK_H

#include "memory/memory.h"
#include "files/files.h"
#include "loaders/loaders.h"
#include "registry/registry.h"
#include "time/time.h"
#include "distributor/distributor.h"
#include "engine/engine.h"
#include "mixer/mixer.h"

#endif
